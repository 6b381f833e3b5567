/*
 * Opens files for reading or writing through Win32 handles and refuses what is not a regular file
 * on a disk. Both open functions judge the name first, then the attributes, then the opened
 * handle, because the name may have come to mean something else in between. The caller gets either
 * a stream or a refusal with a readable reason. A stream takes over the handle and closes it when
 * destroyed; until one is built, an early return after a successful open has to close the handle
 * itself. Writing empties the file last, once the checks for links and kept files have passed.
 */
#include "update/PlainFile.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
    std::wstring wide (const juce::File& file) { return file.getFullPathName().toWideCharPointer(); }

    // Takes a code from GetLastError and words it as the end of a sentence. A code not listed is
    // given by its number: 112 becomes "error 112".
    juce::String systemError (DWORD error)
    {
        switch (error)
        {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return "no such file";
            case ERROR_ACCESS_DENIED:
                return "access is denied";
            case ERROR_SHARING_VIOLATION:
                return "another program holds it";
            default:
                return "error " + juce::String ((int) error);
        }
    }

    juce::String notRegular (const juce::File& file, const juce::String& kind)
    {
        return file.getFullPathName() + " is " + kind + ", not a regular file";
    }

    // A device's name ("NUL", "COM1.txt", in any folder) or the device
    // namespace: known without opening it, for opening a device can act on it.
    bool namesADevice (const juce::File& file)
    {
        const auto path = file.getFullPathName();

        // The prefix alone decides here, whatever follows it. A plain "\\?\" path is let through,
        // since that is also how ordinary long paths are written.
        if (path.startsWith ("\\\\.\\") || path.startsWith ("\\\\?\\GLOBALROOT"))
            return true;

        // Windows reserves these names whatever their extension or case, so both are stripped
        // before comparing: "nul .log" becomes "NUL" and "com1.txt" becomes "COM1".
        const auto base = file.getFileName().upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

        if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
            return true;

        // "COM1" and "LPT9" match; "COM10" is too long and "COMA" has no digit. The length is
        // tested first, so that base[3] exists.
        return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT"))
               && juce::CharacterFunctions::isDigit (base[3]);
    }

    // What an open handle is, when it is no file on a disk.
    juce::String kindOf (HANDLE handle)
    {
        // An empty result means a regular file. Any other result is a phrase that notRegular can
        // put into its sentence.
        switch (GetFileType (handle))
        {
            case FILE_TYPE_PIPE:
                return "a named pipe";
            case FILE_TYPE_CHAR:
                return "a device";
            case FILE_TYPE_DISK:
                // Disk type alone is not enough, because an opened folder has it too; the
                // attributes below tell the two apart.
                break;
            default:
                return "not a file";
        }

        BY_HANDLE_FILE_INFORMATION info {};

        // A handle that cannot be queried is refused, as nothing then shows that it is a regular
        // file.
        if (! GetFileInformationByHandle (handle, &info))
            return "not a file";

        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return "a folder";

        return {};
    }

    // The file's identity: its volume and its index there, whatever name it has.
    bool identify (HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
    {
        return GetFileInformationByHandle (handle, &info) != 0;
    }

    // The index comes in two halves and is unique just within one volume, so all three numbers
    // must match. Compare while both handles are open: once a file is deleted, its index may be
    // given to another.
    bool sameFile (const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
    {
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
               && a.nFileIndexLow == b.nFileIndexLow;
    }

    //==============================================================================
    class HandleInputStream final : public juce::InputStream
    {
    public:
        // Takes ownership of h, so the caller must not close it afterwards. The handle must stand
        // at the start of the file, because position begins at 0.
        explicit HandleInputStream (HANDLE h)
            : handle (h)
        {
        }

        ~HandleInputStream() override { CloseHandle (handle); }

        juce::int64 getTotalLength() override
        {
            LARGE_INTEGER size {};
            // When the size is unknown, -1 makes isExhausted true at any position, so a reader
            // stops instead of looping.
            return GetFileSizeEx (handle, &size) ? (juce::int64) size.QuadPart : -1;
        }

        // The size is asked for again on each call, so a file that grows while it is read is
        // followed to its new end.
        bool isExhausted() override { return position >= getTotalLength(); }

        int read (void* buffer, int bytesToRead) override
        {
            if (buffer == nullptr || bytesToRead <= 0)
                return 0;

            int done = 0;

            // One ReadFile may deliver less than was asked, so the loop goes on until the buffer
            // is full or nothing more comes. With 60 bytes left and 100 wanted, the first pass
            // adds 60, the second gets 0, and 60 is returned.
            while (done < bytesToRead)
            {
                DWORD n = 0;

                if (! ReadFile (handle, static_cast<char*> (buffer) + done, (DWORD) (bytesToRead - done), &n, nullptr)
                    || n == 0)
                    break;

                done += (int) n;
            }

            position += done;
            return done;
        }

        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            LARGE_INTEGER to {};
            to.QuadPart = newPosition;

            // A negative position is refused before the system is asked. The member changes only
            // after the move succeeded, so it keeps matching the handle's own pointer.
            if (newPosition < 0 || ! SetFilePointerEx (handle, to, nullptr, FILE_BEGIN))
                return false;

            position = newPosition;
            return true;
        }

    private:
        const HANDLE handle;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandleInputStream)
    };

    //==============================================================================
    // Unbuffered: every write reaches the system at once, so what was written
    // survives the process.
    class HandleOutputStream final : public juce::OutputStream
    {
    public:
        explicit HandleOutputStream (HANDLE h)
            : handle (h)
        {
        }

        ~HandleOutputStream() override { CloseHandle (handle); }

        // There is no buffer here to empty. This does not force the system's own cache onto the
        // disk.
        void flush() override {}

        bool setPosition (juce::int64 newPosition) override
        {
            LARGE_INTEGER to {};
            to.QuadPart = newPosition;

            if (newPosition < 0 || ! SetFilePointerEx (handle, to, nullptr, FILE_BEGIN))
                return false;

            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        bool write (const void* data, size_t size) override
        {
            size_t done = 0;

            while (done < size)
            {
                DWORD n = 0;
                // WriteFile takes a 32-bit count, so a larger size_t would be cut off by the cast.
                // Pieces of at most 1 GiB avoid that: 2.5 GiB goes out as 1, 1 and 0.5.
                const auto chunk = (DWORD) juce::jmin (size - done, (size_t) 1 << 30);

                if (! WriteFile (handle, static_cast<const char*> (data) + done, chunk, &n, nullptr) || n == 0)
                    return false;

                done += n;
                // Counted per piece, so after a later piece fails the position still tells how far
                // the file was written.
                position += n;
            }

            return true;
        }

    private:
        const HANDLE handle;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandleOutputStream)
    };
} // namespace

//==============================================================================
PlainFile::Opened<juce::InputStream> PlainFile::openForReading (const juce::File& file)
{
    // Unlike writing, reading follows a link to a file: its target is opened, and kindOf then
    // judges that target.
    Opened<juce::InputStream> result;
    const auto path = file.getFullPathName();

    if (namesADevice (file))
    {
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, "a device");
        return result;
    }

    const auto attributes = GetFileAttributesW (wide (file).c_str());

    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        result.refusal = Refusal::cannotOpen;
        result.reason = "cannot read " + path + ": " + systemError (GetLastError());
        return result;
    }

    // Caught before opening for the sake of the reason: CreateFileW, called without backup
    // semantics, would fail on a folder with "access is denied".
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, "a folder");
        return result;
    }

    // Opening a pipe's client end never waits; what was opened is looked at
    // before anything is read from it.
    const auto handle = CreateFileW (wide (file).c_str(),
                                     GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL,
                                     nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        result.refusal = Refusal::cannotOpen;
        result.reason = "cannot read " + path + ": " + systemError (GetLastError());
        return result;
    }

    const auto kind = kindOf (handle);

    if (kind.isNotEmpty())
    {
        CloseHandle (handle);
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, kind);
        return result;
    }

    // The stream owns the handle from here on, so nothing below may close it.
    result.stream = throughReadHook (std::make_unique<HandleInputStream> (handle));
    return result;
}

PlainFile::Opened<juce::OutputStream> PlainFile::openForWriting (const juce::File& file,
                                                                 const juce::Array<juce::File>& keep)
{
    Opened<juce::OutputStream> result;
    const auto path = file.getFullPathName();

    // Serves both link checks, the one on the name and the one on the handle. It moves result out,
    // so the caller must return at once and not touch result again.
    auto refuseLink = [&]
    {
        result.refusal = Refusal::link;
        result.reason = path + " is a link (a reparse point); it is never followed";
        return std::move (result);
    };

    if (namesADevice (file))
    {
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, "a device");
        return result;
    }

    // The name's own attributes: a link is not followed to find them.
    const auto attributes = GetFileAttributesW (wide (file).c_str());

    // Missing attributes are no refusal here: the file may not exist yet, and OPEN_ALWAYS will
    // create it. Other errors show up when the file is opened.
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        // Tested before the folder attribute, so that a link to a folder is reported as a link.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return refuseLink();

        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            result.refusal = Refusal::notRegular;
            result.reason = notRegular (file, "a folder");
            return result;
        }
    }

    // The link itself would be opened, never its target; not emptied yet:
    // first it must be known to be no file to keep.
    const auto handle = CreateFileW (wide (file).c_str(),
                                     GENERIC_WRITE,
                                     FILE_SHARE_READ,
                                     nullptr,
                                     OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);

    // Sharing for reading alone keeps other writers out while this handle is open. It also makes
    // the open fail when another program already has the file open for writing.
    if (handle == INVALID_HANDLE_VALUE)
    {
        result.refusal = Refusal::cannotOpen;
        result.reason = "cannot write " + path + ": " + systemError (GetLastError());
        return result;
    }

    const auto kind = kindOf (handle);
    BY_HANDLE_FILE_INFORMATION info {};

    // Without an identity the file could not be compared with those to keep, so a failed identify
    // refuses it as well.
    if (kind.isNotEmpty() || ! identify (handle, info))
    {
        CloseHandle (handle);
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, kind.isNotEmpty() ? kind : juce::String ("not a file"));
        return result;
    }

    // Looks again, because a link may have taken the name's place since its attributes were read.
    // The handle is then the link's own, so its attributes show it.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        CloseHandle (handle);
        return refuseLink();
    }

    // Compares identities and not paths, so a hard link or another spelling of a kept file's name
    // is recognised. Asking for no access avoids a sharing conflict with the handle already open
    // for writing, even when both are the same file.
    for (auto& kept : keep)
    {
        // Opened for nothing but its identity, through any link it is.
        const auto other = CreateFileW (kept.getFullPathName().toWideCharPointer(),
                                        0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr,
                                        OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr);

        // A kept file that cannot be opened, for instance because it does not exist, gives nothing
        // to compare and is passed over.
        if (other == INVALID_HANDLE_VALUE)
            continue;

        BY_HANDLE_FILE_INFORMATION otherInfo {};
        const bool same = identify (other, otherInfo) && sameFile (info, otherInfo);
        CloseHandle (other);

        if (same)
        {
            CloseHandle (handle);
            result.refusal = Refusal::keptFile;
            result.reason = path + " is the same file as " + kept.getFullPathName();
            return result;
        }
    }

    // An existing file keeps its content through the refusals above and loses it only here.
    // SetEndOfFile cuts at the current pointer, so the pointer has to be moved to 0 first.
    LARGE_INTEGER start {};

    if (! SetFilePointerEx (handle, start, nullptr, FILE_BEGIN) || ! SetEndOfFile (handle))
    {
        // Fetched before CloseHandle, which may replace the thread's last error.
        const auto error = GetLastError();
        CloseHandle (handle);
        result.refusal = Refusal::failed;
        result.reason = "cannot write " + path + ": " + systemError (error);
        return result;
    }

    result.stream = std::make_unique<HandleOutputStream> (handle);
    return result;
}

juce::String PlainFile::whyNotReplaceable (const juce::File& file)
{
    // Judges by name and attributes without opening anything. An empty result means no objection,
    // which includes a file that does not exist and, unlike in openForWriting, a link to a file.
    if (namesADevice (file))
        return notRegular (file, "a device");

    const auto attributes = GetFileAttributesW (wide (file).c_str());

    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return notRegular (file, "a folder");

    return {};
}
