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

    A hand-over counts only once the running instance has said it heard it.
    One that has stopped listening (it is closing, perhaps waiting for a
    report write the system holds) hears nothing: the second start then waits
    for it to end, up to the closing limit, and takes its place, or gives up
    and says it is still closing.
*/
class SingleInstance final
{
public:
    /** The longest a second start spends reaching the running instance. */
    static constexpr int defaultHandOverLimitMs = 1000;

    /** The longest a second start then waits for an instance that is closing. */
    static constexpr int defaultClosingLimitMs = 5000;

    /** XDG_RUNTIME_DIR when it is a private folder, else a private per-user
        folder (created with mode 0700) in the temporary folder; an empty File
        when neither is private, and then whyNone (when given) says why, and
        where. */
    static juce::File getRuntimeFolder (const juce::File& temporaryFolder = juce::File ("/tmp"),
                                        juce::String* whyNone = nullptr);

    /** True for a real directory (not a link) owned by this user with mode 0700. */
    static bool isPrivateFolder (const juce::File& folder);

    explicit SingleInstance (const juce::String& applicationName,
                             const juce::File& runtimeFolder = getRuntimeFolder(),
                             int handOverLimitMs = defaultHandOverLimitMs,
                             int closingLimitMs = defaultClosingLimitMs);
    ~SingleInstance();

    /** When another instance holds the lock and hears the command line,
        returns true; the caller should then exit. When it holds the lock but
        does not hear it (it is closing), waits for it to end: then this
        process is the first after all (false), or, past the closing limit,
        returns true with isStillClosing() set. This never takes longer than
        the hand-over limit plus the closing limit, whatever state the other
        instance is in. Otherwise returns false: this process is the first (it
        takes the lock and starts listening), or no guard can be set up (see
        getProblem). */
    bool handOverToRunningInstance (int argc, char* argv[]);
    bool handOverToRunningInstance (const juce::String& commandLine);

    /** Starts accepting hand-overs on the message thread. Only a peer of the
        same user is heard. */
    void startListening (std::function<void (const juce::String&)> onAnotherInstance);

    /** From now on no hand-over is taken (a later start is not told it was
        heard), though the guard is held until this object goes. */
    void stopListening();

    bool isFirstInstance() const noexcept;

    /** After handOverToRunningInstance returned true: the running instance
        did not hear us and was still there at the closing limit. */
    bool isStillClosing() const noexcept { return stillClosing; }
    juce::File getSocketFile() const { return socketFile; }

    /** Why this process runs without the guard; empty when it has it. */
    juce::String getProblem() const { return problem; }

private:
    struct Connection;
    bool sendToRunningInstance (const std::string& message);
    /** Waits, up to the closing limit, for the running instance to let the
        guard go; true when this process took it. */
    bool takeOverFromClosingInstance();
    void acceptConnections();
    void readFrom (Connection*);
    void closeConnection (Connection*);

    juce::String appName;
    juce::File folder, lockFile, socketFile;
    int handOverLimitMs, closingLimitMs;
    int lockFd = -1, listenFd = -1;
    bool listening = false, stillClosing = false;
    juce::String problem;
    std::function<void (const juce::String&)> callback;
    std::vector<std::unique_ptr<Connection>> connections;

    // The guard's objects on a platform whose handles are no descriptors.
    struct PlatformState;
    std::unique_ptr<PlatformState> platformState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
