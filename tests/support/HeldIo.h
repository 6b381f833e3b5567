#pragma once

#include "simulation/SimulatedHidPlatform.h"
#include "update/PlainFile.h"
#include <juce_core/juce_core.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

//==============================================================================
/** Package reads and device writes that the system holds on to for a while,
    as a slow disk or a busy USB bus does: while a hold lasts, every read of a
    package stream, or every write to a simulated device, waits for its end.
    Nothing the tool does ends a hold early; only the test does (or its end).

    Installs itself on PlainFile and on the platform for its life.
*/
class HeldIo final
{
public:
    explicit HeldIo (SimulatedHidPlatform& p)
        : platform (p)
    {
        PlainFile::setReadHookForTesting ([this] (std::unique_ptr<juce::InputStream> stream)
                                          { return std::make_unique<SlowStream> (*this, std::move (stream)); });
        platform.setBeforeWrite ([this] (int, const uint8_t*, long) { return holdWrite(); });
    }

    ~HeldIo()
    {
        release();
        waitUntilNothingHeld();
        platform.setBeforeWrite (nullptr);
        PlainFile::setReadHookForTesting (nullptr);
    }

    using Clock = std::chrono::steady_clock;

    /** Reads wait until ms from now. */
    void holdReads (int ms)
    {
        const std::lock_guard<std::mutex> l (lock);
        readsUntil = Clock::now() + std::chrono::milliseconds (ms);
    }

    /** Writes wait until ms from now, then fail (the device never got the
        report) or go on to the device. */
    void holdWrites (int ms, bool thenFail)
    {
        const std::lock_guard<std::mutex> l (lock);
        writesUntil = Clock::now() + std::chrono::milliseconds (ms);
        writesFail = thenFail;
    }

    /** Every hold ends now. */
    void releaseReads()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            readsUntil = Clock::now();
        }
        changed.notify_all();
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            readsUntil = writesUntil = Clock::now();
        }
        changed.notify_all();
    }

    /** A read or a write is waiting in a hold now. */
    bool readHeld() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return readsWaiting > 0;
    }

    bool writeHeld() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return writesWaiting > 0;
    }

    /** When the holds end (in the past when none lasts). */
    Clock::time_point readsEnd() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return readsUntil;
    }

    Clock::time_point writesEnd() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return writesUntil;
    }

    /** Until no read or write waits in a hold any more. */
    void waitUntilNothingHeld()
    {
        std::unique_lock<std::mutex> l (lock);
        changed.wait (l, [this] { return readsWaiting == 0 && writesWaiting == 0; });
    }

private:
    /** Waits while the hold lasts; false when it ended in a failure. */
    void holdRead()
    {
        std::unique_lock<std::mutex> l (lock);
        ++readsWaiting;

        while (Clock::now() < readsUntil)
            changed.wait_until (l, readsUntil);

        --readsWaiting;
        l.unlock();
        changed.notify_all();
    }

    std::optional<int> holdWrite()
    {
        std::unique_lock<std::mutex> l (lock);

        if (Clock::now() >= writesUntil)
            return std::nullopt;

        ++writesWaiting;

        while (Clock::now() < writesUntil)
            changed.wait_until (l, writesUntil);

        --writesWaiting;
        const auto fail = writesFail;
        l.unlock();
        changed.notify_all();
        return fail ? std::optional<int> (-1) : std::nullopt;
    }

    class SlowStream final : public juce::InputStream
    {
    public:
        SlowStream (HeldIo& o, std::unique_ptr<juce::InputStream> s)
            : owner (o)
            , stream (std::move (s))
        {
        }

        juce::int64 getTotalLength() override { return stream->getTotalLength(); }
        bool isExhausted() override { return stream->isExhausted(); }
        juce::int64 getPosition() override { return stream->getPosition(); }
        bool setPosition (juce::int64 p) override { return stream->setPosition (p); }

        int read (void* buffer, int bytes) override
        {
            owner.holdRead();
            return stream->read (buffer, bytes);
        }

    private:
        HeldIo& owner;
        std::unique_ptr<juce::InputStream> stream;
    };

    SimulatedHidPlatform& platform;
    mutable std::mutex lock;
    std::condition_variable changed;
    Clock::time_point readsUntil {}, writesUntil {};
    bool writesFail = false;
    int readsWaiting = 0, writesWaiting = 0;

    JUCE_DECLARE_NON_COPYABLE (HeldIo)
};
