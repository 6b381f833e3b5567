/*
 * Opens plain files through POSIX calls and hands them out as JUCE streams. Both open functions
 * look at the path first, open it without waiting, then examine the descriptor itself, since the
 * name may point elsewhere by then. Only after that is the descriptor set back to blocking and
 * given to a stream class, which owns and closes it. Writing adds two steps whose order matters:
 * the file is compared with those to keep, and only then emptied. A refusal comes back as a kind
 * and a readable reason, with no stream.
 */
#include "update/PlainFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String kindOf (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "a folder";

        if (S_ISFIFO (mode))
            return "a named pipe";

        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "a device";

        if (S_ISSOCK (mode))
            return "a socket";

        return "not a regular file";
    }

    juce::String notRegular (const juce::File& file, mode_t mode)
    {
        // Only kinds that start with "a " get the explanation added, as in "/x is a folder, not a
        // regular file"; the fallback text already says so and would repeat itself.
        const auto kind = kindOf (mode);
        return file.getFullPathName() + " is " + kind + (kind.startsWith ("a ") ? ", not a regular file" : "");
    }

    juce::String systemError (int error) { return juce::String (std::strerror (error)).toLowerCase(); }

    // Drops O_NONBLOCK again: it was only there so that the open never waits.
    void blockingAgain (int fd)
    {
        // The current flags are read first because F_SETFL replaces the whole set; if they cannot
        // be read, nothing is changed.
        const auto flags = ::fcntl (fd, F_GETFL);

        if (flags >= 0)
            ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    }

    //==============================================================================
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        explicit DescriptorInputStream (int descriptor)
            : fd (descriptor)
        {
        }

        ~DescriptorInputStream() override { ::close (fd); }

        juce::int64 getTotalLength() override
        {
            struct stat info
            {
            };
            // Asked afresh each time, so a file that grows or shrinks is noticed. On failure the
            // -1 also makes isExhausted true.
            return ::fstat (fd, &info) == 0 ? (juce::int64) info.st_size : -1;
        }

        bool isExhausted() override { return position >= getTotalLength(); }

        int read (void* buffer, int bytesToRead) override
        {
            if (buffer == nullptr || bytesToRead <= 0)
                return 0;

            int done = 0;

            // One system read may give fewer bytes than asked for, so it is repeated until the
            // request is met, the file ends or an error occurs.
            while (done < bytesToRead)
            {
                const auto n = ::read (fd, static_cast<char*> (buffer) + done, (size_t) (bytesToRead - done));

                // A signal interrupted the call before any byte arrived; that is no error, so try
                // again.
                if (n < 0 && errno == EINTR)
                    continue;

                // End of file and errors both stop here, and the caller sees only a count smaller
                // than it asked for.
                if (n <= 0)
                    break;

                done += (int) n;
            }

            // Follows the descriptor's own offset, so getPosition needs no system call. Both must
            // move together, here and in setPosition.
            position += done;
            return done;
        }

        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Seeking past the end succeeds; it is the next read that then returns 0.
            if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;

            position = newPosition;
            return true;
        }

    private:
        const int fd;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorInputStream)
    };

    //==============================================================================
    // Unbuffered: every write reaches the system at once, so what was written
    // survives the process.
    class DescriptorOutputStream final : public juce::OutputStream
    {
    public:
        explicit DescriptorOutputStream (int descriptor)
            : fd (descriptor)
        {
        }

        ~DescriptorOutputStream() override { ::close (fd); }

        void flush() override {}

        bool setPosition (juce::int64 newPosition) override
        {
            if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;

            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        bool write (const void* data, size_t size) override
        {
            size_t done = 0;

            // The system may accept only part of the data, so the rest is offered again until all
            // of it is taken.
            while (done < size)
            {
                const auto n = ::write (fd, static_cast<const char*> (data) + done, size - done);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    return false;

                done += (size_t) n;
                // Advanced per piece, so after a failure the position still tells how much was
                // really written.
                position += n;
            }

            return true;
        }

    private:
        const int fd;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorOutputStream)
    };
} // namespace

//==============================================================================
PlainFile::Opened<juce::InputStream> PlainFile::openForReading (const juce::File& file)
{
    Opened<juce::InputStream> result;
    const auto path = file.getFullPathName();
    struct stat info
    {
    };

    // Looked at before it is opened: opening a device can act on it.
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        result.refusal = Refusal::cannotOpen;
        result.reason = "cannot read " + path + ": " + systemError (errno);
        return result;
    }

    // stat follows links, so a link to a regular file is accepted for reading, unlike in
    // openForWriting.
    if (! S_ISREG (info.st_mode))
    {
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, info.st_mode);
        return result;
    }

    // Without waiting, should a pipe have taken the file's place meanwhile;
    // what was opened is looked at again.
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        result.refusal = Refusal::cannotOpen;
        result.reason = "cannot read " + path + ": " + systemError (errno);
        return result;
    }

    // fstat describes what was actually opened, whatever the path names by now.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, info.st_mode);
        return result;
    }

    blockingAgain (fd);
    // From here the stream closes fd; the refusal just above had to do it by hand.
    result.stream = throughReadHook (std::make_unique<DescriptorInputStream> (fd));
    return result;
}

PlainFile::Opened<juce::OutputStream> PlainFile::openForWriting (const juce::File& file,
                                                                 const juce::Array<juce::File>& keep)
{
    Opened<juce::OutputStream> result;
    const auto path = file.getFullPathName();
    struct stat info
    {
    };

    // Looked at first, so that no device is ever opened.
    if (::lstat (path.toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        // lstat describes a link itself rather than its target, which is what lets this test see
        // one. A path that does not exist makes lstat fail and goes on to the open, which creates
        // the file.
        result.refusal = S_ISLNK (info.st_mode) ? Refusal::link : Refusal::notRegular;
        result.reason = S_ISLNK (info.st_mode) ? path + " is a symbolic link; it is never followed"
                                               : notRegular (file, info.st_mode);
        return result;
    }

    // O_NOFOLLOW: a link, dangling or not, is refused, never followed. Not
    // emptied yet: first it must be known to be no file to keep.
    const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);

    if (fd < 0)
    {
        // Saved at once, because the stat further down can overwrite errno.
        const auto error = errno;

        // With O_NOFOLLOW, open reports a link as the last part of the path this way.
        if (error == ELOOP)
        {
            result.refusal = Refusal::link;
            result.reason = path + " is a symbolic link; it is never followed";
        }
        else if (error == EISDIR || error == ENXIO)
        {
            // A folder, or a pipe nobody reads, that took the name meanwhile.
            result.refusal = Refusal::notRegular;
            // Looks again to name the kind; if the path has vanished by now, a general text has to
            // do.
            result.reason = ::stat (path.toRawUTF8(), &info) == 0 ? notRegular (file, info.st_mode)
                                                                  : path + " is not a regular file";
        }
        else
        {
            result.refusal = Refusal::cannotOpen;
            result.reason = "cannot write " + path + ": " + systemError (error);
        }

        return result;
    }

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        result.refusal = Refusal::notRegular;
        result.reason = notRegular (file, info.st_mode);
        return result;
    }

    // Device and inode number together identify a file, so a hard link or another spelling of the
    // path is recognised too. A kept file that cannot be looked up is passed over. On a match the
    // contents are still intact.
    for (auto& kept : keep)
    {
        struct stat other
        {
        };

        if (::stat (kept.getFullPathName().toRawUTF8(), &other) == 0 && other.st_dev == info.st_dev
            && other.st_ino == info.st_ino)
        {
            ::close (fd);
            result.refusal = Refusal::keptFile;
            result.reason = path + " is the same file as " + kept.getFullPathName();
            return result;
        }
    }

    // The first step that destroys anything, so it must stay behind every check above. The
    // descriptor's offset is still 0, so writing begins at the start.
    if (::ftruncate (fd, 0) != 0)
    {
        // Saved before close, which may change errno.
        const auto error = errno;
        ::close (fd);
        result.refusal = Refusal::failed;
        result.reason = "cannot write " + path + ": " + systemError (error);
        return result;
    }

    blockingAgain (fd);
    result.stream = std::make_unique<DescriptorOutputStream> (fd);
    return result;
}

juce::String PlainFile::whyNotReplaceable (const juce::File& file)
{
    struct stat info
    {
    };

    // An empty answer means no objection. That covers a path that cannot be looked up, such as one
    // that does not exist yet, and a link that leads to a regular file.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISREG (info.st_mode))
        return {};

    return notRegular (file, info.st_mode);
}
