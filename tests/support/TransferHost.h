#pragma once

#include "support/Packages.h"
#include "support/TempFolder.h"
#include "support/TransferRig.h"
#include "simulation/MixerProtocol.h"
#include "update/Sequence.h"
#include "update/Transfer.h"
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <thread>

// The transfer on its own, driven through its host: the mixer's side is the
// checking protocol model, answering each report as it is written (or as
// late as the model says). No window, no message loop.
namespace transferhost
{
    /** The package's announcement as the updater makes it at start-up. */
    inline Transfer::Announcement announce (const TempFolder& folder)
    {
        const auto package = UpdPackage::parseFile (folder / UpdPackage::preferredFileName);
        Transfer::Announcement a;
        a.version = package.version;
        a.payloadSize = package.payloadSize;
        a.packageFolder = folder.get();

        for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
        {
            a.write[i] = package.blocks[i].write;
            a.length[i] = package.blocks[i].length;
            a.crc[i] = package.blocks[i].crc;
        }

        return a;
    }

    /** What the transfer asked of its host, in order. */
    struct Event
    {
        enum class Kind
        {
            report,
            sequence,
            progress
        } kind;

        uint8_t code = 0; // report: its command
        int sequence = -1;
        double progress = 0.0;
        std::array<uint8_t, 64> reply {}; // report: what the mixer answered at once, if it did
        bool replied = false;
    };

    /** The host: every report goes to the protocol model, whose reply is handed
        back at once, or from a thread of its own when the model delays it.
        onReport may replace what happens to a report. */
    class MixerHost final : public Transfer::Host
    {
    public:
        MixerHost (Transfer& t, MixerProtocol::Config config)
            : transfer (t)
            , protocol (std::move (config))
        {
        }

        ~MixerHost() override { finishReplies(); }

        bool writeReport (uint8_t* report) override
        {
            if (refuseWrites)
                return false;

            if (onReport != nullptr && ! onReport (report))
            {
                record ({ Event::Kind::report, report[0] });
                return true; // written, but the mixer never answers
            }

            std::unique_lock<std::mutex> l (lock);
            Event e { Event::Kind::report, report[0] };
            const auto response = protocol.handleReport (report, 64);

            if (response.reply.has_value() && response.delayMs > 0)
            {
                late.emplace_back (
                    [this, reply = *response.reply, delay = response.delayMs]
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
                        transfer.handOverReply (reply.data(), 64);
                        replied (reply);
                    });
            }
            else if (response.reply.has_value())
            {
                e.reply = *response.reply;
                e.replied = true;
                transfer.handOverReply (e.reply.data(), 64);
            }

            events.push_back (e);
            l.unlock();

            if (e.replied)
                replied (e.reply);

            return ! writesFail;
        }

        void requestSequence (int s) override { record ({ Event::Kind::sequence, 0, s }); }
        void setProgress (double p) override { record ({ Event::Kind::progress, 0, -1, p }); }

        /** Every late reply handed over; the transfer must still exist. */
        void finishReplies()
        {
            for (auto& t : late)
                if (t.joinable())
                    t.join();
        }

        std::vector<Event> getEvents() const
        {
            const std::lock_guard<std::mutex> l (lock);
            return events;
        }

        int lastSequence() const
        {
            int last = -1;

            for (auto& e : getEvents())
                if (e.kind == Event::Kind::sequence)
                    last = e.sequence;

            return last;
        }

        /** Reports of the given command the transfer wrote (for one block, or all). */
        int reportsOf (uint8_t code) const
        {
            const auto all = getEvents();
            return (int) std::count_if (all.begin(),
                                        all.end(),
                                        [code] (const Event& e)
                                        { return e.kind == Event::Kind::report && e.code == code; });
        }

        template <typename Fn>
        auto inspect (Fn&& fn) const
        {
            const std::lock_guard<std::mutex> l (lock);
            return fn (static_cast<const MixerProtocol&> (protocol));
        }

        /** False: the report counts as written but goes nowhere. */
        std::function<bool (const uint8_t* report)> onReport;

        /** Called after each reply was handed to the transfer. */
        std::function<void (const std::array<uint8_t, 64>& reply)> afterReply;

        /** Every write fails, as on a node that refuses them. */
        bool refuseWrites = false;

        /** Every write reports failure, though the mixer got the report and
            its reply was handed over before the write returned. */
        bool writesFail = false;

    private:
        void record (Event e)
        {
            const std::lock_guard<std::mutex> l (lock);
            events.push_back (e);
        }

        void replied (const std::array<uint8_t, 64>& reply)
        {
            if (afterReply != nullptr)
                afterReply (reply);
        }

        Transfer& transfer;
        mutable std::mutex lock;
        MixerProtocol protocol;
        std::vector<Event> events;
        std::vector<std::thread> late; // only the transfer's own thread adds to it
    };

    /** Limits long enough for any machine; the tests that are about a limit set their own. */
    inline TransferTimeouts quick()
    {
        TransferTimeouts t;
        t.startReplyMs = t.blockStartReplyMs = t.dataReplyMs = t.finishReplyMs = 2000;
        t.finishPauseMs = 1;
        return t;
    }

    class TransferThroughHost : public ::testing::Test, protected TransferRig
    {
    protected:
        ~TransferThroughHost() override
        {
            // Late replies go to the transfer, so they end before it does.
            if (host != nullptr)
                host->finishReplies();
        }

        void writePackage (const std::vector<UpdPackage::BlockSpec>& blocks)
        {
            // Copied afresh, not assigned: the framework's assignment of an
            // empty memory block passes a null pointer to memcpy.
            specs.clear();
            specs.insert (specs.end(), blocks.begin(), blocks.end());
            testpkg::writeTo (folder / UpdPackage::preferredFileName, UpdPackage::build (105, blocks));
        }

        /** A transfer and its host, not yet run. */
        MixerHost& prepare (MixerProtocol::Config config = {}, TransferTimeouts timeouts = quick())
        {
            if (host != nullptr)
                host->finishReplies();

            transfer = std::make_unique<Transfer> (timeouts);
            host = std::make_unique<MixerHost> (*transfer, std::move (config));
            return *host;
        }

        /** Runs the prepared transfer to its end on this thread, as the worker does. */
        MixerHost& runPrepared (std::function<void (Transfer::Announcement&)> adjust = nullptr)
        {
            auto announcement = announce (folder);

            if (adjust != nullptr)
                adjust (announcement);

            transfer->reset();
            transfer->run (*host, announcement);
            return *host;
        }

        MixerHost& run (MixerProtocol::Config config = {},
                        TransferTimeouts timeouts = quick(),
                        std::function<bool (const uint8_t*)> onReport = nullptr,
                        std::function<void (Transfer::Announcement&)> adjust = nullptr)
        {
            prepare (std::move (config), timeouts).onReport = std::move (onReport);
            return runPrepared (std::move (adjust));
        }

        void inspectMixer (const std::function<void (const MixerProtocol&)>& fn) const override { host->inspect (fn); }

        TempFolder folder;
        std::unique_ptr<MixerHost> host; // outlives the transfer, which writes through it
        std::unique_ptr<Transfer> transfer;
    };
} // namespace transferhost
