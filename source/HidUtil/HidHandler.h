#pragma once

//==============================================================================
/** Receives the events of the device link: removal, arrival and input reports.
    Always called on the message thread, one at a time.
    Nothing is ever deleted through this interface, so it has no virtual destructor.
*/
class HidHandler
{
public:
    virtual void removalCallBack() = 0;
    virtual void matchingCallBack() = 0;
    virtual void inputCallBack() = 0;

    /** A mixer that this user may not open has appeared, gone, or become
        openable. Most handlers have nothing to do. */
    virtual void accessCallBack() {}

protected:
    ~HidHandler() = default;
};
