#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** Keeps a second start of the tool from opening a window, and hands its
    command line to the running instance.

    The first instance holds an exclusive lock on a file in the user's runtime
    directory and listens on a Unix-domain socket beside it. A later instance
    finds the lock taken, connects, sends its command line and exits. The lock
    goes with its holder, so a crashed instance's socket never blocks the next
    start: whoever gets the lock replaces the old socket.
*/
class SingleInstance final
{
public:
    explicit SingleInstance (const juce::String& applicationName,
                             const juce::File& runtimeFolder = getRuntimeFolder());
    ~SingleInstance();

    /** When another instance holds the lock, sends it the command line and
        returns true; the caller should then exit. Otherwise this process is
        the first: it takes the lock, starts listening and returns false. */
    bool handOverToRunningInstance (int argc, char* argv[]);
    bool handOverToRunningInstance (const juce::String& commandLine);

    /** Starts accepting hand-overs on the message thread. Only a peer of the
        same user is heard. */
    void startListening (std::function<void (const juce::String&)> onAnotherInstance);
    void stopListening();

    bool isFirstInstance() const noexcept { return lockFd >= 0; }
    juce::File getSocketFile() const { return socketFile; }

    /** XDG_RUNTIME_DIR when it is set and usable, else a private per-user
        folder (mode 0700) in the temporary folder. */
    static juce::File getRuntimeFolder();

private:
    struct Connection;
    void acceptConnections();
    void readFrom (Connection*);
    void closeConnection (Connection*);

    juce::File lockFile, socketFile;
    int lockFd = -1, listenFd = -1;
    bool listening = false;
    std::function<void (const juce::String&)> callback;
    std::vector<std::unique_ptr<Connection>> connections;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
