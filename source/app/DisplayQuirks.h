#pragma once

//==============================================================================
/** Works around faults of the display system the tool runs on, where it has
    any. Called on the message thread when a window of the tool is shown. One
    implementation per platform.
*/
struct DisplayQuirks
{
    static void windowShown();
};
