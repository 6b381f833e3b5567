#include "HidUtil/HidUtil.h"
#include "HidUtil/UpdateProtocol.h"
#include "resources/Table.h"
#include <cstring>

HidUtil* HidUtil::m_pinstance = nullptr;

namespace
{
    // How long a removal waits for a write under way before it leaves the
    // device to be let go when the write is back.
    constexpr juce::uint32 letGoWaitMs = 100;
} // namespace

HidUtil::HidUtil()
    : reportBuffer (new uint8_t[UpdateProtocol::reportSize])
{
    // Made here, on the message thread: the writing thread only copies it.
    selfRef = this;
}

HidUtil::~HidUtil()
{
    finalize();
    delete[] reportBuffer;

    // The owner usually finalizes before deleting, so being active is gone
    // by now; what counts is that this instance ran the manager last.
    if (wasActivated && m_pinstance == nullptr)
        HidPlatform::getCurrent().releaseManager();
}

bool HidUtil::initialize (HidHandler* newHandler, int newDeviceType)
{
    if (m_pinstance != nullptr)
        return false;

    m_pinstance = this;
    wasActivated = true;
    handler = newHandler;
    deviceType = newDeviceType;

    HidPlatform::getCurrent().buildDeviceList();
    return true;
}

bool HidUtil::deviceMatching()
{
    if (device != nullptr)
        return true;

    auto& platform = HidPlatform::getCurrent();
    bool accepted = false;

    for (auto candidate = platform.getFirstDevice(); candidate != nullptr;
         candidate = platform.getNextDevice (candidate))
    {
        if (checkID (candidate))
        {
            accepted = true;
            break;
        }
    }

    registerDeviceMatching();
    return accepted;
}

void HidUtil::registerDeviceMatching()
{
    if (matchingRegistered)
        return;

    matchingRegistered = true;

    auto& platform = HidPlatform::getCurrent();
    platform.registerDeviceMatchingCallback (Handle_DeviceMatchingCallback, m_pinstance);
    platform.registerAccessCallback (Handle_AccessCallback, m_pinstance);
    platform.scheduleManager();
}

bool HidUtil::checkID (HidDeviceRef candidate)
{
    // A device on its way out goes now, unless its write is still under way:
    // then the newcomer is not taken.
    if (letGoPending)
        finishLetGo();

    if (device != nullptr)
        return false;

    auto& platform = HidPlatform::getCurrent();

    if (platform.getVendorId (candidate) != HidVendorId)
        return false;

    if (platform.getProductId (candidate) != HidDeviceType[deviceType])
        return false;

    if (! onlyNode.empty() && ! platform.sameNode (platform.getNodeName (candidate), onlyNode))
        return false;

    std::memset (reportBuffer, 0, UpdateProtocol::reportSize);
    reportLength = 0;

    {
        // A write sees the device only once it is fully taken.
        const juce::ScopedLock sl (deviceLock);
        device = candidate;

        platform.registerRemovalCallback (candidate, Handle_IOHIDDeviceRemovalCallback, this);
        platform.registerInputReportCallback (
            candidate, reportBuffer, UpdateProtocol::reportSize, Handle_IOHIDDeviceIOHIDReportCallback, nullptr);
        platform.scheduleDevice (candidate);
    }

    return true;
}

bool HidUtil::deviceRemoval() { return letGo (true); }

bool HidUtil::letGo (bool mayDefer)
{
    if (device == nullptr)
        return false;

    // From here on no write starts on the device.
    letGoPending = true;

    // A write under way holds the lock. It is usually back at once, but the
    // operating system may hold it for seconds, and the message thread does
    // not wait for that: the device is then let go once the write is back,
    // and is treated as gone meanwhile.
    if (mayDefer)
    {
        const auto until = juce::Time::getMillisecondCounter() + letGoWaitMs;

        while (! deviceLock.tryEnter())
        {
            if (juce::Time::getMillisecondCounter() >= until)
                return true;

            juce::Thread::sleep (1);
        }
    }
    else
    {
        deviceLock.enter();
    }

    releaseDevice();
    deviceLock.exit();

    std::memset (reportBuffer, 0, UpdateProtocol::reportSize);
    reportLength = 0;
    return true;
}

void HidUtil::releaseDevice()
{
    // Under deviceLock: no write is between its check and the platform.
    auto& platform = HidPlatform::getCurrent();
    platform.registerRemovalCallback (device, nullptr, nullptr);
    platform.registerInputReportCallback (device, reportBuffer, UpdateProtocol::reportSize, nullptr, nullptr);
    platform.unscheduleDevice (device);
    device = nullptr;
    letGoPending = false;
}

void HidUtil::finishLetGo()
{
    if (letGoPending && device != nullptr)
        letGo (true);
}

bool HidUtil::holdsDevice() const noexcept { return device != nullptr && ! letGoPending; }

void HidUtil::setNode (const std::string& node) { onlyNode = node; }

std::string HidUtil::deviceNode()
{
    if (! holdsDevice())
        return {};

    return HidPlatform::getCurrent().getNodeName (device);
}

std::string HidUtil::deniedNode()
{
    if (m_pinstance != this)
        return {};

    auto& platform = HidPlatform::getCurrent();

    if (onlyNode.empty())
        return platform.getDeniedNode (HidVendorId, HidDeviceType[deviceType]);

    for (auto& denied : platform.getDeniedNodes (HidVendorId, HidDeviceType[deviceType]))
        if (platform.sameNode (denied.node, onlyNode))
            return denied.node;

    return {};
}

bool HidUtil::takePresent()
{
    if (m_pinstance != this)
        return false;

    // A device on its way out goes now, unless its write is still under way.
    if (letGoPending)
        finishLetGo();

    if (device != nullptr)
        return ! letGoPending;

    auto& platform = HidPlatform::getCurrent();
    platform.buildPresentList();

    for (auto candidate = platform.getFirstDevice(); candidate != nullptr;
         candidate = platform.getNextDevice (candidate))
        if (checkID (candidate))
            return true;

    return false;
}

int HidUtil::deviceVersion()
{
    if (! holdsDevice())
        return 0;

    return versionOf (HidPlatform::getCurrent().getVersionNumber (device));
}

int HidUtil::versionOf (int32_t v)
{
    return (v / 4096) * 1000 + ((v % 4096) / 256) * 100 + ((v % 256) / 16) * 10 + (v % 16);
}

std::vector<HidUtil::Listed> HidUtil::listMixers()
{
    std::vector<Listed> mixers;

    if (m_pinstance != this)
        return mixers;

    auto& platform = HidPlatform::getCurrent();

    // The list as it is now: mixers may have come since it was built.
    platform.buildPresentList();

    for (auto candidate = platform.getFirstDevice(); candidate != nullptr;
         candidate = platform.getNextDevice (candidate))
    {
        // The same test as checkID's, whichever node was asked for.
        if (platform.getVendorId (candidate) == HidVendorId
            && platform.getProductId (candidate) == HidDeviceType[deviceType])
            mixers.push_back ({ platform.getNodeName (candidate),
                                HidVendorId,
                                HidDeviceType[deviceType],
                                versionOf (platform.getVersionNumber (candidate)),
                                true });
    }

    for (auto& denied : platform.getDeniedNodes (HidVendorId, HidDeviceType[deviceType]))
        mixers.push_back ({ denied.node, HidVendorId, HidDeviceType[deviceType], 0, false, denied.why });

    return mixers;
}

unsigned HidUtil::deviceInput (uint8_t* dst, unsigned length)
{
    if (dst == nullptr || length == 0 || ! holdsDevice())
        return 0;

    const auto n = juce::jmin (reportLength, (uint32_t) length);
    std::memcpy (dst, reportBuffer, n);
    return n;
}

bool HidUtil::deviceOutput (uint8_t* data, unsigned length)
{
    if (data == nullptr || length == 0)
        return false;

    bool written = false;
    bool finishOnMessageThread = false;
    juce::WeakReference<HidUtil> ref;

    {
        // Held across the write, so that no write reaches the platform once
        // the device has been let go; a removal never waits for it.
        const juce::ScopedLock sl (deviceLock);

        if (device != nullptr && ! letGoPending)
            written =
                HidPlatform::getCurrent().setReport (device, HidPlatform::outputReportType, 0, data, (long) length)
                == 0;

        // What follows the write is decided before the lock is let go: from
        // then on a finalize on the message thread may delete this instance.
        finishOnMessageThread = letGoPending;

        if (finishOnMessageThread)
            ref = selfRef;
    }

    // A removal that came during the write is finished on the message thread.
    if (finishOnMessageThread)
        juce::MessageManager::callAsync (
            [ref]
            {
                if (auto* self = ref.get())
                    self->finishLetGo();
            });

    return written;
}

void HidUtil::finalize()
{
    letGo (false);

    if (m_pinstance != this)
        return;

    auto& platform = HidPlatform::getCurrent();
    platform.releaseDeviceList();
    platform.registerDeviceMatchingCallback (nullptr, nullptr);
    platform.registerAccessCallback (nullptr, nullptr);

    m_pinstance = nullptr;
    handler = nullptr;
}

//==============================================================================
void HidUtil::Handle_DeviceMatchingCallback (void* context, int, void*, HidDeviceRef candidate)
{
    auto* self = static_cast<HidUtil*> (context);

    if (self != nullptr && self->checkID (candidate) && self->handler != nullptr)
        self->handler->matchingCallBack();
}

void HidUtil::Handle_IOHIDDeviceRemovalCallback (void* context, int, void* sender)
{
    auto* self = static_cast<HidUtil*> (context);

    if (self == nullptr || sender == nullptr || ! self->holdsDevice())
        return;

    self->deviceRemoval();

    if (self->handler != nullptr)
        self->handler->removalCallBack();
}

void HidUtil::Handle_IOHIDDeviceIOHIDReportCallback (void*, int, void*, int, uint32_t, uint8_t*, long reportLength)
{
    auto* self = m_pinstance;

    if (self == nullptr || ! self->holdsDevice())
        return;

    self->reportLength = juce::jmin ((uint32_t) reportLength, (uint32_t) UpdateProtocol::reportSize);

    if (self->handler != nullptr)
        self->handler->inputCallBack();
}

void HidUtil::Handle_AccessCallback (void* context)
{
    auto* self = static_cast<HidUtil*> (context);

    if (self != nullptr && self->handler != nullptr)
        self->handler->accessCallBack();
}
