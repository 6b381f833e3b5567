#include "HidUtil/native/linux/HidapiNodeSourceLinux.h"
#include "HidUtil/platform/HidReportDescriptor.h"
#include <hidapi/hidapi.h>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace
{
    class HidapiNode final : public HidNode
    {
    public:
        explicit HidapiNode (hid_device* h)
            : handle (h)
        {
        }
        ~HidapiNode() override { hid_close (handle); }

        long read (uint8_t* data, size_t size, int timeoutMs) override
        {
            // hidapi returns 0 both for no report and for an empty one.
            const auto n = hid_read_timeout (handle, data, size, timeoutMs);
            return n < 0 ? -1 : n;
        }

        long write (const uint8_t* data, size_t size) override
        {
            errno = 0;
            const auto written = hid_write (handle, data, size);

            if (written >= 0)
                return written;

            // hidapi keeps the failed write's errno.
            return errno != 0 ? -errno : -EIO;
        }

    private:
        hid_device* const handle;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidapiNode)
    };

    // The node's report descriptor as sysfs gives it to every user, without
    // opening the node ("/dev/hidraw3": /sys/class/hidraw/hidraw3/device/).
    HidReportDescriptor::Sizes reportSizes (const std::string& path)
    {
        const auto name = path.substr (path.find_last_of ('/') + 1);
        std::ifstream file ("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);

        if (! file)
            return {};

        const std::vector<uint8_t> descriptor ((std::istreambuf_iterator<char> (file)),
                                               std::istreambuf_iterator<char>());

        if (descriptor.empty())
            return {};

        return HidReportDescriptor::largestReports (descriptor.data(), descriptor.size());
    }
} // namespace

std::vector<HidNodeInfo> HidapiNodeSource::enumerate (uint16_t vendorId)
{
    std::vector<HidNodeInfo> nodes;
    auto* infos = hid_enumerate (vendorId, 0);

    // hidapi lists a node once per top-level collection; the first will do,
    // as its report descriptor covers them all.
    for (auto* info = infos; info != nullptr; info = info->next)
    {
        if (info->path == nullptr)
            continue;

        const std::string path (info->path);
        bool known = false;

        for (auto& node : nodes)
            known |= node.path == path;

        if (! known)
        {
            const auto sizes = reportSizes (path);
            nodes.push_back (
                { path, info->vendor_id, info->product_id, info->release_number, sizes.input, sizes.output });
        }
    }

    hid_free_enumeration (infos);
    return nodes;
}

std::unique_ptr<HidNode> HidapiNodeSource::open (const std::string& path)
{
    if (auto* handle = hid_open_path (path.c_str()))
        return std::make_unique<HidapiNode> (handle);

    return nullptr;
}

void HidapiNodeSource::release() { hid_exit(); }
