#pragma once

//==============================================================================
/** Every time limit of the firmware transfer, in milliseconds. The defaults are
    the protocol's; tests run with shorter ones. */
struct TransferTimeouts
{
    int startReplyMs = 10000;
    int blockStartReplyMs = 10000;
    int dataReplyMs = 180000;
    int finishReplyMs = 10000;
    int finishPauseMs = 100;
};
