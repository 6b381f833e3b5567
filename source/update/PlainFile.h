#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

//==============================================================================
/** Opens the files the tools name (a package, a block's data, a trace) so that
    only a regular file is ever used. A folder, a named pipe or a device is
    refused at once: no open waits for a pipe's other end, and none reaches a
    device. One implementation per operating system.
*/
struct PlainFile
{
    enum class Refusal
    {
        none,
        cannotOpen, // missing, or this user may not open it
        notRegular, // a folder, a named pipe, a device or a socket
        link, // writing: the name is a symbolic link (or another reparse point)
        keptFile, // writing: the name is one of the files to keep
        failed // writing: it could not be emptied
    };

    template <typename Stream>
    struct Opened
    {
        std::unique_ptr<Stream> stream; // null when refused
        Refusal refusal = Refusal::none;
        /** Why it was refused, for a person ("/x/p.upd is a named pipe, not a
            regular file"); empty when it was opened. */
        juce::String reason;
    };

    /** A regular file, for reading from its start. */
    static Opened<juce::InputStream> openForReading (const juce::File& file);

    /** A regular file for writing, created or emptied. The name is never
        followed when it is a link, and a file that is one of keep (the same
        file under any name: the same device and inode, or volume and file
        index) is refused before anything was changed. */
    static Opened<juce::OutputStream> openForWriting (const juce::File& file, const juce::Array<juce::File>& keep);

    /** Empty when file is a regular file or nothing is there; else why it is
        no file to replace ("a folder", "a named pipe", ...). */
    static juce::String whyNotReplaceable (const juce::File& file);

    /** Tests only: sees every stream openForReading hands out, on the thread
        that opens it, and may put another in its place (a disk that answers
        slowly). The one way a test holds a package read, the transfer's
        included. Empty: none. */
    using ReadHook = std::function<std::unique_ptr<juce::InputStream> (std::unique_ptr<juce::InputStream>)>;
    static void setReadHookForTesting (ReadHook hook);

    /** Each system's openForReading hands its stream through here. */
    static std::unique_ptr<juce::InputStream> throughReadHook (std::unique_ptr<juce::InputStream> stream);
};
