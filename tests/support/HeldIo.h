#pragma once

#include "simulation/SimulatedHidPlatform.h"
#include "update/PlainFile.h"
#include <juce_core/juce_core.h>
#include <chrono>
#include <memory>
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
        // The hooks share the holds' state: a read the tool left behind on a
        // detached thread may come back to it after this object is gone.
        PlainFile::setReadHookForTesting ([s = state] (std::unique_ptr<juce::InputStream> stream)
                                          { return std::make_unique<SlowStream> (s, std::move (stream)); });
        platform.setBeforeWrite ([s = state] (int, const uint8_t*, long) { return s->holdWrite(); });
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
        const std::lock_guard<std::mutex> l (state->lock);
        state->readsUntil = Clock::now() + std::chrono::milliseconds (ms);
    }

    /** Writes wait until ms from now, then fail (the device never got the
        report) or go on to the device. */
    void holdWrites (int ms, bool thenFail)
    {
        const std::lock_guard<std::mutex> l (state->lock);
        state->writesUntil = Clock::now() + std::chrono::milliseconds (ms);
        state->writesFail = thenFail;
    }

    /** Every hold ends now. */
    void releaseReads()
    {
        const std::lock_guard<std::mutex> l (state->lock);
        state->readsUntil = Clock::now();
        state->changed.notify_all();
    }

    void release()
    {
        const std::lock_guard<std::mutex> l (state->lock);
        state->readsUntil = state->writesUntil = Clock::now();
        state->changed.notify_all();
    }

    /** A read or a write is waiting in a hold now. */
    bool readHeld() const
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->readsWaiting > 0;
    }

    bool writeHeld() const
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->writesWaiting > 0;
    }

    /** When the holds end (in the past when none lasts). */
    Clock::time_point readsEnd() const
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->readsUntil;
    }

    Clock::time_point writesEnd() const
    {
        const std::lock_guard<std::mutex> l (state->lock);
        return state->writesUntil;
    }

    /** Until no read or write waits in a hold any more. */
    void waitUntilNothingHeld()
    {
        std::unique_lock<std::mutex> l (state->lock);
        state->changed.wait (l, [this] { return state->readsWaiting == 0 && state->writesWaiting == 0; });
    }

private:
    struct State
    {
        /** Waits while the hold lasts. */
        void holdRead()
        {
            std::unique_lock<std::mutex> l (lock);
            ++readsWaiting;

            while (Clock::now() < readsUntil)
                changed.wait_until (l, readsUntil);

            --readsWaiting;
            // Told under the lock, so that whoever waits for this can only
            // go on once nothing here touches the state any more.
            changed.notify_all();
        }

        /** Waits while the hold lasts; -1 when it ended in a failure. */
        std::optional<int> holdWrite()
        {
            std::unique_lock<std::mutex> l (lock);

            if (Clock::now() >= writesUntil)
                return std::nullopt;

            ++writesWaiting;

            while (Clock::now() < writesUntil)
                changed.wait_until (l, writesUntil);

            --writesWaiting;
            changed.notify_all();
            return writesFail ? std::optional<int> (-1) : std::nullopt;
        }

        std::mutex lock;
        std::condition_variable changed;
        Clock::time_point readsUntil {}, writesUntil {};
        bool writesFail = false;
        int readsWaiting = 0, writesWaiting = 0;
    };

    class SlowStream final : public juce::InputStream
    {
    public:
        SlowStream (std::shared_ptr<State> s, std::unique_ptr<juce::InputStream> in)
            : holds (std::move (s))
            , stream (std::move (in))
        {
        }

        juce::int64 getTotalLength() override { return stream->getTotalLength(); }
        bool isExhausted() override { return stream->isExhausted(); }
        juce::int64 getPosition() override { return stream->getPosition(); }
        bool setPosition (juce::int64 p) override { return stream->setPosition (p); }

        int read (void* buffer, int bytes) override
        {
            holds->holdRead();
            return stream->read (buffer, bytes);
        }

    private:
        std::shared_ptr<State> holds;
        std::unique_ptr<juce::InputStream> stream;
    };

    SimulatedHidPlatform& platform;
    const std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (HeldIo)
};
