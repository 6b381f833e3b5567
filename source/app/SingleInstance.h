#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** Keeps a second start of the tool by the same user from opening a window,
    and hands its command line to the running instance.

    The first instance holds an exclusive lock on a file in the user's private
    runtime folder and listens on a Unix-domain socket beside it. A later
    instance finds the lock taken, connects, sends its command line and exits.
    The lock goes with its holder, so a crashed instance's socket never blocks
    the next start: whoever gets the lock replaces the old socket.

    The folder is used only when it is this user's own, a real directory and
    closed to everybody else (mode 0700); another user's folder is never
    trusted, so nobody else can hold our lock or answer on our socket. Without
    such a folder there is no guard and the tool runs on its own.
*/
class SingleInstance final
{
public:
    /** The longest a second start spends reaching the running instance. */
    static constexpr int defaultHandOverLimitMs = 1000;

    /** XDG_RUNTIME_DIR when it is a private folder, else a private per-user
        folder (created with mode 0700) in the temporary folder; an empty File
        when neither is private. */
    static juce::File getRuntimeFolder (const juce::File& temporaryFolder = juce::File ("/tmp"));

    /** True for a real directory (not a link) owned by this user with mode 0700. */
    static bool isPrivateFolder (const juce::File& folder);

    explicit SingleInstance (const juce::String& applicationName,
                             const juce::File& runtimeFolder = getRuntimeFolder(),
                             int handOverLimitMs = defaultHandOverLimitMs);
    ~SingleInstance();

    /** When another instance holds the lock, sends it the command line and
        returns true; the caller should then exit. This never takes longer
        than the hand-over limit, whatever state the other instance is in.
        Otherwise returns false: this process is the first (it takes the lock
        and starts listening), or no guard can be set up (see getProblem). */
    bool handOverToRunningInstance (int argc, char* argv[]);
    bool handOverToRunningInstance (const juce::String& commandLine);

    /** Starts accepting hand-overs on the message thread. Only a peer of the
        same user is heard. */
    void startListening (std::function<void (const juce::String&)> onAnotherInstance);
    void stopListening();

    bool isFirstInstance() const noexcept;
    juce::File getSocketFile() const { return socketFile; }

    /** Why this process runs without the guard; empty when it has it. */
    juce::String getProblem() const { return problem; }

private:
    struct Connection;
    bool sendToRunningInstance (const std::string& message);
    void acceptConnections();
    void readFrom (Connection*);
    void closeConnection (Connection*);

    juce::File folder, lockFile, socketFile;
    int handOverLimitMs;
    int lockFd = -1, listenFd = -1;
    bool listening = false;
    juce::String problem;
    std::function<void (const juce::String&)> callback;
    std::vector<std::unique_ptr<Connection>> connections;

    // The guard's objects on a platform whose handles are no descriptors.
    struct PlatformState;
    std::unique_ptr<PlatformState> platformState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
