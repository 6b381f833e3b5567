/*
 * Runs a HidUtil against the simulated platform of the SimulatedHidTest fixture and checks which
 * device it takes, which version and reports it gives, and how it lets a device go. A test plugs
 * devices, builds a StartedUtil, which takes a present device before its constructor returns, and
 * then pumps messages so that queued arrivals, removals and reports are delivered. Results are
 * read from two sides: the RecordingHandler shows what the logic told its owner, the platform's
 * log and registrations show what was asked of the system. Rejections leave no event to wait for,
 * so those tests pump for a fixed time and then check that nothing happened.
 */
#include "support/HidTestSupport.h"
#include "HidUtil/HidUtil.h"
#include <cstring>
#include <numeric>

using Op = SimulatedHidPlatform::Op;

namespace
{
    // Only the order of the two matters: when both devices are present at the start, the lower one
    // is taken.
    constexpr uint32_t lowLocation = 0x01100000;
    constexpr uint32_t highLocation = 0x01200000;

    /** A HidUtil started the way HidCtrl starts it. */
    struct StartedUtil
    {
        // Matching comes after initialize and gives its answer at once, without a message pump.
        // Both results are kept instead of asserted, because some tests expect that no device is
        // taken.
        explicit StartedUtil (int deviceType = 1)
        {
            started = util.initialize (&handler, deviceType);
            tookDevice = util.deviceMatching();
        }

        // Also runs after a test has called finalize itself, so a second finalize has to be
        // harmless.
        ~StartedUtil() { util.finalize(); }

        // Declared before util, which is given its address, so that it is destroyed after util.
        RecordingHandler handler;
        HidUtil util;
        bool started = false;
        bool tookDevice = false;
    };
} // namespace

//==============================================================================
using HidUtilSelection = SimulatedHidTest;

TEST_F (HidUtilSelection, LowerLocationIsTakenAndTheOtherStaysIgnoredUntilReplugged)
{
    // Plugged in the opposite order of their locations.
    const int high = platform.plug (hidDevice (highLocation));
    // Plugged second yet expected to win, so the order of arrival cannot be what decides.
    const int low = platform.plug (hidDevice (lowLocation));

    StartedUtil s;
    ASSERT_TRUE (s.started);
    EXPECT_TRUE (s.tookDevice);
    pumpMessages(); // both arrivals are heard now and rejected

    EXPECT_TRUE (platform.isHeld (low));
    // No registration means the rejected device is not merely idle: the logic keeps no callback on
    // it.
    EXPECT_FALSE (platform.hasRegistration (high));

    platform.unplug (low);
    ASSERT_TRUE (pumpUntil ([&] { return s.handler.removals == 1; }));
    // Time for a wrong takeover of the remaining device to show itself.
    pumpMessages (50);

    EXPECT_FALSE (platform.hasRegistration (high));
    // Still zero although a device was held: one taken at the start is reported by
    // deviceMatching's return value, not through the handler.
    EXPECT_EQ (s.handler.matchings, 0);
    EXPECT_EQ (s.util.deviceVersion(), 0);

    // Only a fresh arrival gives the ignored device another chance, and this time the handler is
    // told, since the arrival came after the start.
    platform.unplug (high);
    const int again = platform.plug (hidDevice (highLocation));
    ASSERT_TRUE (pumpUntil ([&] { return s.handler.matchings == 1; }));
    EXPECT_TRUE (platform.isHeld (again));
}

TEST_F (HidUtilSelection, DeviceArrivingWhileOneIsHeldIsRejectedSilently)
{
    const int first = platform.plug (hidDevice (highLocation));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);
    pumpMessages();

    // Its location is lower than the held one's, so this also shows that the preference for the
    // lower location does not displace a device already in use.
    const int second = platform.plug (hidDevice (lowLocation));
    pumpMessages (50);

    EXPECT_EQ (platform.countCalls (Op::deliverMatching, second), 1); // it was offered
    EXPECT_FALSE (platform.hasRegistration (second));
    EXPECT_TRUE (platform.isHeld (first));
    EXPECT_TRUE (s.handler.events.empty());
}

//==============================================================================
struct IdentityCase
{
    const char* name;
    int32_t vendorId;
    int32_t productId;
    int deviceType;
    // Expected both for a device present at the start and for the same one arriving later.
    bool taken;
};

class HidUtilIdentity : public SimulatedHidTest, public ::testing::WithParamInterface<IdentityCase>
{
};

// Each case runs the two ways a device can be found, first through deviceMatching and then through
// an arrival, and both must decide alike.
TEST_P (HidUtilIdentity, DecidesOnVendorAndProductIdWhetherPresentOrArriving)
{
    const auto& c = GetParam();
    const auto description = hidDevice (lowLocation, 0x0105, c.productId, c.vendorId);

    const int present = platform.plug (description);
    StartedUtil s (c.deviceType);
    EXPECT_EQ (s.tookDevice, c.taken);
    EXPECT_EQ (platform.isHeld (present), c.taken);

    // The same device arriving later, with nothing held.
    platform.unplug (present);
    // A device that was not taken gives no removal to wait for, so the condition holds at once.
    // Otherwise the removal must be through first, or the next arrival would be rejected because
    // one is still held.
    ASSERT_TRUE (pumpUntil ([&] { return ! c.taken || s.handler.removals == 1; }));

    const int arriving = platform.plug (description);

    // The platform hands over only devices with one of the mixer's ids; the
    // logic decides among those by the package's product id.
    if (HidPlatform::isMixer (c.vendorId, c.productId))
    {
        // Waits for the offer, not for a matching: MixerWithoutPackage is offered but never taken,
        // so a wait for the handler would run out.
        ASSERT_TRUE (pumpUntil ([&] { return platform.countCalls (Op::deliverMatching, arriving) == 1; }));
    }
    else
    {
        pumpMessages (50);
        EXPECT_EQ (platform.countCalls (Op::deliverMatching, arriving), 0);
        // Covers both plugs: a device with foreign ids is not even opened, at the start or later.
        EXPECT_EQ (platform.getOpenCount (arriving) + platform.getOpenCount (present), 0);
    }

    EXPECT_EQ (s.handler.matchings, c.taken ? 1 : 0);
    EXPECT_EQ (platform.isHeld (arriving), c.taken);
}

// Only the first case is taken. The next three each change one thing about it: the vendor, the
// product or the device type. The names become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    HidUtilIdentity,
    ::testing::Values (IdentityCase { "Mixer", HidVendorId, ProductFacts::usbProductId, 1, true },
                       IdentityCase { "OtherVendor", HidVendorId + 1, ProductFacts::usbProductId, 1, false },
                       IdentityCase { "OtherProduct", HidVendorId, ProductFacts::usbProductId + 1, 1, false },
                       IdentityCase { "MixerWithoutPackage", HidVendorId, ProductFacts::usbProductId, 0, false },
                       // Product id 0 only marks "no package" in the device-type table.
                       IdentityCase { "ProductZeroWithoutPackage", HidVendorId, 0x0000, 0, false },
                       IdentityCase { "ProductZeroWithPackage", HidVendorId, 0x0000, 1, false },
                       IdentityCase { "ProductZeroOtherVendor", 0, 0x0000, 0, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (HidPlatformIds, TheMixerIsTheMakersVendorIdWithItsProductIdAndNeverProductIdZero)
{
    struct Case
    {
        int32_t vendorId, productId;
        bool mixer;
    };

    // The vendor id alone is not enough: with the right vendor, product ids 0 and -1 are refused
    // as well as the neighbouring one.
    const Case cases[] = {
        { HidVendorId, ProductFacts::usbProductId, true },
        { HidVendorId, 0x0000, false }, // the device-type table's entry without a package
        { 0, 0x0000, false },
        { HidVendorId + 1, ProductFacts::usbProductId, false },
        { HidVendorId, ProductFacts::usbProductId + 1, false },
        { HidVendorId, -1, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HidPlatform::isMixer (c.vendorId, c.productId), c.mixer) << c.vendorId << ":" << c.productId;
}

//==============================================================================
struct VersionCase
{
    const char* name;
    // Empty for a device that gives no release number, which must read as version 0.
    std::optional<int32_t> releaseNumber;
    int version;
};

class HidUtilVersion : public SimulatedHidTest, public ::testing::WithParamInterface<VersionCase>
{
};

// Each hex digit counts as a decimal place, and digits above 9 carry over. 0x0123 gives 123,
// 0x00AB gives 10 * 10 + 11 = 111, and 0xFFFF gives 15 * 1111 = 16665, so the result can have five
// digits.
TEST_P (HidUtilVersion, ReadsTheReleaseNumberDigitsAsDecimal)
{
    platform.plug (hidDevice (lowLocation, GetParam().releaseNumber));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);
    EXPECT_EQ (s.util.deviceVersion(), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          HidUtilVersion,
                          ::testing::Values (VersionCase { "V0123", 0x0123, 123 },
                                             VersionCase { "V0209", 0x0209, 209 },
                                             VersionCase { "V00AB", 0x00AB, 111 },
                                             VersionCase { "V1234", 0x1234, 1234 },
                                             VersionCase { "VFFFF", 0xFFFF, 16665 },
                                             VersionCase { "Missing", std::nullopt, 0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (HidUtilSelection, NoDeviceHeldReadsAsNothing)
{
    platform.plug (hidDevice (lowLocation, 0x0105, 0x0099));
    StartedUtil s;
    ASSERT_FALSE (s.tookDevice);

    uint8_t dst[64] {};
    // Valid data and length, so that the refusal below can only come from the missing device.
    uint8_t data[64] { 0xF0 };
    EXPECT_EQ (s.util.deviceVersion(), 0);
    EXPECT_EQ (s.util.deviceInput (dst, 64), 0u);
    EXPECT_FALSE (s.util.deviceOutput (data, 64));
    EXPECT_EQ (platform.countCalls (Op::setReport), 0);
}

//==============================================================================
using HidUtilReports = SimulatedHidTest;

// Two limits apply in turn: a report is kept up to 64 bytes, then read up to the length asked for.
// A report of 100 bytes read with 80 gives min (min (100, 64), 80) = 64.
TEST_F (HidUtilReports, InputReportLengthIsClampedAndReadBackUpToTheAskedLength)
{
    struct Case
    {
        size_t size;
        unsigned askFor;
        unsigned expected;
    };
    const Case cases[] = {
        { 10, 64, 10 }, { 10, 4, 4 }, { 64, 64, 64 }, { 100, 64, 64 }, { 100, 80, 64 }, { 0, 64, 0 }
    };

    const int id = platform.plug (hidDevice (lowLocation));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);
    pumpMessages();

    // Every report starts at another value (1, 101, 201, then 301 - 256 = 45), so bytes left over
    // from the report before cannot pass for the new ones.
    uint8_t seed = 1;

    for (auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "report of " << c.size << " bytes, asking for " << c.askFor);

        std::vector<uint8_t> report (c.size);
        std::iota (report.begin(), report.end(), seed);
        seed = (uint8_t) (seed + 100);

        // Eight bytes more than asked for, so the byte after the last expected one exists even
        // when the whole length is filled.
        std::vector<uint8_t> dst (c.askFor + 8, 0xEE);
        // A count no case expects, so a read that never ran is noticed.
        unsigned got = 999;
        // The report is read from inside the handler's call, as its owner would. The lambda refers
        // to locals of this pass and must be set anew before the next report is injected.
        s.handler.onInput = [&] { got = s.util.deviceInput (dst.data(), c.askFor); };

        // The handler's count runs on over all cases, so each waits for one more than before.
        const int before = s.handler.inputs;
        platform.injectInput (id, report.data(), report.size());
        ASSERT_TRUE (pumpUntil ([&] { return s.handler.inputs == before + 1; }));

        EXPECT_EQ (got, c.expected);
        EXPECT_TRUE (std::equal (report.begin(), report.begin() + c.expected, dst.begin()));
        EXPECT_EQ (dst[c.expected], 0xEE); // nothing beyond the count
    }
}

TEST_F (HidUtilReports, OutputWithoutDataOrLengthMakesNoPlatformCall)
{
    const int id = platform.plug (hidDevice (lowLocation));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);

    uint8_t data[64] {};
    // Marks at both ends show a shifted or shortened write.
    data[0] = 0xF2;
    data[63] = 0x5A;

    EXPECT_FALSE (s.util.deviceOutput (nullptr, 64));
    EXPECT_FALSE (s.util.deviceOutput (data, 0));
    EXPECT_EQ (platform.countCalls (Op::setReport), 0);

    EXPECT_TRUE (s.util.deviceOutput (data, 64));
    const auto writes = platform.getWrites (id);
    ASSERT_EQ (writes.size(), 1u);
    EXPECT_EQ (writes[0], std::vector<uint8_t> (data, data + 64)); // no id byte in front

    // A write the platform answers with status 5 has to come back as a failure, although data and
    // length are good.
    platform.setWriteStatus (id, 5);
    EXPECT_FALSE (s.util.deviceOutput (data, 64));
}

//==============================================================================
using HidUtilRemoval = SimulatedHidTest;

TEST_F (HidUtilRemoval, LetsGoOfTheDeviceBeforeTheHandlerHears)
{
    const int id = platform.plug (hidDevice (lowLocation));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);
    pumpMessages();

    // Everything is copied inside the removal call, because the order is the point: looking
    // afterwards could not tell whether the cleanup came before or after the handler heard.
    std::vector<SimulatedHidPlatform::Call> logAtRemoval;
    // These start values are the opposite of what is expected, so they fail the test if the
    // handler never fills them in.
    bool registeredAtRemoval = true;
    int versionAtRemoval = -1;
    unsigned inputAtRemoval = 999;

    s.handler.onRemoval = [&]
    {
        logAtRemoval = platform.getLog();
        registeredAtRemoval = platform.hasRegistration (id);
        versionAtRemoval = s.util.deviceVersion();
        uint8_t dst[64];
        inputAtRemoval = s.util.deviceInput (dst, 64);
    };

    // Drops the calls made while the device was taken, so that the log holds the removal alone.
    platform.clearLog();
    platform.unplug (id);
    ASSERT_TRUE (pumpUntil ([&] { return s.handler.removals == 1; }));

    ASSERT_EQ (logAtRemoval.size(), 4u);
    EXPECT_EQ (logAtRemoval[0].op, Op::deliverRemoval);
    // Callbacks are withdrawn by registering again without one, removal first and then input, and
    // only then is the device taken off the schedule.
    EXPECT_EQ (logAtRemoval[1].op, Op::registerRemoval);
    EXPECT_FALSE (logAtRemoval[1].withCallback);
    EXPECT_EQ (logAtRemoval[2].op, Op::registerInput);
    EXPECT_FALSE (logAtRemoval[2].withCallback);
    EXPECT_EQ (logAtRemoval[3].op, Op::unscheduleDevice);

    EXPECT_FALSE (registeredAtRemoval);
    EXPECT_EQ (versionAtRemoval, 0); // device already cleared
    EXPECT_EQ (inputAtRemoval, 0u);
}

// Injecting only queues the report. Finalizing before any pump must keep it from being delivered
// at all, which the platform's count shows more strictly than the handler's silence.
TEST_F (HidUtilRemoval, ReportsQueuedBeforeTheDeviceWasLetGoAreDropped)
{
    const int id = platform.plug (hidDevice (lowLocation));
    StartedUtil s;
    ASSERT_TRUE (s.tookDevice);
    pumpMessages();

    const uint8_t report[64] { 0xF9 };
    platform.injectInput (id, report, sizeof (report));
    s.util.finalize(); // lets go before the queued report is handled
    pumpMessages (50);

    EXPECT_EQ (s.handler.inputs, 0);
    EXPECT_EQ (platform.countCalls (Op::deliverInput), 0);
}
