#pragma once

/** The screens of the update sequence. */
enum
{
    SEQ_SELECT_LANGUAGE = 0,
    SEQ_HOW_TO_UPDATE = 1,
    SEQ_READY = 2,
    SEQ_UPDATING = 3,
    SEQ_COMPLETE = 4,
    SEQ_ERROR = 5
};
