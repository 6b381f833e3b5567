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

    /** A report the operating system has not taken by then counts as not
        written, so that a stuck write fails like a refused one. */
    int writeMs = 1000;

    /** How long a quit waits for the worker, which a stop wakes from every
        wait, pause and write at once. */
    int workerStopMs = 1000;
};
