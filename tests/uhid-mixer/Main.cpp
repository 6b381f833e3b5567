// kvx-uhid-mixer: the KVX-V47 in update mode as a kernel uhid device.
//
//   kvx-uhid-mixer RECORD-FOLDER [--busy-forever] [--remove-at BLOCK:CHUNK]
//                  [--ids VVVV:PPPP]
//   kvx-uhid-mixer RECORD-FOLDER --hidg /dev/hidgN [--busy-forever]
//
// Creates the device (USB bus, the mixer's ids, one 64-byte input and one 64-byte
// output report, no report ids), answers every output report through
// MixerProtocol, and on its end writes what it received into RECORD-FOLDER:
// summary.txt and block-N.bin for every block. It ends on SIGTERM or SIGINT,
// or after destroying the device when --remove-at is reached; the device goes
// with it. Prints "created" once the kernel has started the device, and
// "removed at MS" (the wall clock in ms) when a --remove-at fault destroyed it.
// With --hidg it serves a USB HID gadget's function instead (made through
// configfs beforehand): it reads the output reports from the node and writes
// the replies to it, until SIGTERM or SIGINT; prints "serving" once open.
// With --ids it is some other HID device with those ids (hex). Prints
// "opened" whenever a program opens the device while nobody held it open.

#include "ProductFacts.h"
#include "simulation/MixerProtocol.h"
#include <linux/uhid.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iostream>

namespace
{
    volatile std::sig_atomic_t quitRequested = 0;

    void onQuitSignal (int) { quitRequested = 1; }

    // Vendor page, one 64-byte input and one 64-byte output report.
    // clang-format off
    const uint8_t reportDescriptor[] = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,
        0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,
        0xC0,
    };
    // clang-format on

    bool send (int fd, const uhid_event& event)
    {
        return write (fd, &event, sizeof (event)) == (ssize_t) sizeof (event);
    }

    uint32_t vendorId = ProductFacts::usbVendorId, productId = ProductFacts::usbProductId;

    bool create (int fd)
    {
        uhid_event event {};
        event.type = UHID_CREATE2;
        std::strcpy (reinterpret_cast<char*> (event.u.create2.name), "KVX-V47 update mode (uhid)");
        std::strcpy (reinterpret_cast<char*> (event.u.create2.phys), "kvx-uhid-mixer");
        event.u.create2.rd_size = sizeof (reportDescriptor);
        std::memcpy (event.u.create2.rd_data, reportDescriptor, sizeof (reportDescriptor));
        event.u.create2.bus = 0x03; // BUS_USB
        event.u.create2.vendor = vendorId;
        event.u.create2.product = productId;
        event.u.create2.version = 0x0105;
        return send (fd, event);
    }

    void destroy (int fd)
    {
        uhid_event event {};
        event.type = UHID_DESTROY;
        send (fd, event);
    }

    bool sendInput (int fd, const std::array<uint8_t, MixerProtocol::reportSize>& reply)
    {
        uhid_event event {};
        event.type = UHID_INPUT2;
        event.u.input2.size = (uint16_t) reply.size();
        std::memcpy (event.u.input2.data, reply.data(), reply.size());
        return send (fd, event);
    }

    const char* nameOf (MixerProtocol::Violation v)
    {
        using V = MixerProtocol::Violation;

        switch (v)
        {
            case V::wrongSize:
                return "wrongSize";
            case V::unknownCode:
                return "unknownCode";
            case V::notStarted:
                return "notStarted";
            case V::repeatedStart:
                return "repeatedStart";
            case V::badDescriptor:
                return "badDescriptor";
            case V::nonZeroBytes:
                return "nonZeroBytes";
            case V::blockNotWritten:
                return "blockNotWritten";
            case V::blockOrder:
                return "blockOrder";
            case V::blockIncomplete:
                return "blockIncomplete";
            case V::dataWithoutBlock:
                return "dataWithoutBlock";
            case V::chunkOverflow:
                return "chunkOverflow";
            case V::nonZeroFill:
                return "nonZeroFill";
            case V::crcMismatch:
                return "crcMismatch";
            case V::afterFinished:
                return "afterFinished";
        }

        return "?";
    }

    void writeRecord (const std::string& folder, const MixerProtocol& protocol, int framingFaults)
    {
        std::ofstream summary (folder + "/summary.txt");
        summary << "started " << protocol.hasStarted() << "\n"
                << "finished " << protocol.hasFinished() << "\n"
                << "version " << protocol.getAnnouncedVersion() << "\n"
                << "reports " << protocol.getReports().size() << "\n"
                << "finish-reports " << protocol.getFinishReports() << "\n"
                << "framing-faults " << framingFaults << "\n"
                << "violations " << protocol.getViolations().size() << "\n";

        for (auto& v : protocol.getViolations())
            summary << "violation " << nameOf (v.kind) << " report " << v.reportIndex << " block " << v.block << "\n";

        for (int block = 1; block <= MixerProtocol::numBlocks; ++block)
        {
            const auto& d = protocol.getDescriptors()[(size_t) block - 1];
            summary << "block " << block << " write " << d.write << " length " << d.length << " received "
                    << protocol.getBlockData (block).size() << " complete " << protocol.isBlockComplete (block) << "\n";

            const auto& data = protocol.getBlockData (block);
            std::ofstream (folder + "/block-" + std::to_string (block) + ".bin", std::ios::binary)
                .write (reinterpret_cast<const char*> (data.data()), (std::streamsize) data.size());
        }
    }

    /** The mixer on a USB gadget: 64-byte reports in both directions, no ids. */
    int serveGadget (const std::string& node, const std::string& folder, MixerProtocol::Config config)
    {
        const int fd = open (node.c_str(), O_RDWR | O_CLOEXEC);

        if (fd < 0)
        {
            std::perror (node.c_str());
            return 1;
        }

        std::cout << "serving" << std::endl;
        MixerProtocol protocol (config);
        int framingFaults = 0, status = 0;

        while (! quitRequested)
        {
            pollfd p { fd, POLLIN, 0 };

            if (poll (&p, 1, 100) <= 0)
                continue;

            uint8_t data[MixerProtocol::reportSize + 1] {};
            const auto n = read (fd, data, sizeof (data));

            if (n < 0)
            {
                if (errno == EINTR || errno == EAGAIN)
                    continue;

                // The host side went away (the gadget was unbound): wait for it.
                if (errno == ESHUTDOWN)
                {
                    usleep (100 * 1000);
                    continue;
                }

                std::perror ("hidg read");
                status = 1;
                break;
            }

            if (n != MixerProtocol::reportSize)
                ++framingFaults;

            const auto response = protocol.handleReport (data, (size_t) n);

            if (response.delayMs > 0)
                usleep ((useconds_t) response.delayMs * 1000);

            if (response.reply.has_value()
                && write (fd, response.reply->data(), response.reply->size()) != (ssize_t) response.reply->size())
            {
                std::perror ("hidg write");
                status = 1;
                break;
            }
        }

        close (fd);
        writeRecord (folder, protocol, framingFaults);
        std::cout << "ended" << std::endl;
        return status;
    }

    int usage()
    {
        std::cerr
            << "usage: kvx-uhid-mixer RECORD-FOLDER [--busy-forever] [--remove-at BLOCK:CHUNK] [--ids VVVV:PPPP]\n";
        return 2;
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
        return usage();

    const std::string folder = argv[1];
    MixerProtocol::Config config;
    std::string gadgetNode;

    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--busy-forever")
        {
            config.busyReplies = -1;
        }
        else if (arg == "--remove-at" && i + 1 < argc)
        {
            int block = 0, chunk = 0;

            if (std::sscanf (argv[++i], "%d:%d", &block, &chunk) != 2)
                return usage();

            config.faults.push_back (
                { MixerProtocol::Step::chunk (block, chunk), MixerProtocol::Fault::Action::removeDevice, 0, 0 });
        }
        else if (arg == "--hidg" && i + 1 < argc)
        {
            gadgetNode = argv[++i];
        }
        else if (arg == "--ids" && i + 1 < argc)
        {
            if (std::sscanf (argv[++i], "%x:%x", &vendorId, &productId) != 2)
                return usage();
        }
        else
        {
            return usage();
        }
    }

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal; // no SA_RESTART: poll returns at once
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    if (! gadgetNode.empty())
        return serveGadget (gadgetNode, folder, config);

    const int fd = open ("/dev/uhid", O_RDWR | O_CLOEXEC);

    if (fd < 0)
    {
        std::perror ("/dev/uhid");
        return 1;
    }

    if (! create (fd))
    {
        std::perror ("UHID_CREATE2");
        return 1;
    }

    MixerProtocol protocol (config);
    int framingFaults = 0;
    bool removed = false;
    int status = 0;

    while (! quitRequested && ! removed)
    {
        pollfd p { fd, POLLIN, 0 };

        // The timeout only bounds how long a quit signal that came just
        // before the poll waits.
        if (poll (&p, 1, 100) <= 0)
            continue;

        uhid_event event {};

        if (read (fd, &event, sizeof (event)) <= 0)
        {
            if (errno == EINTR)
                continue;

            std::perror ("uhid read");
            status = 1;
            break;
        }

        if (event.type == UHID_START)
        {
            std::cout << "created" << std::endl;
        }
        else if (event.type == UHID_OPEN)
        {
            std::cout << "opened" << std::endl;
        }
        else if (event.type == UHID_OUTPUT)
        {
            // hidraw passes the report number in front: 0 for a device
            // without numbered reports. Anything else is no report the tool
            // may send; the protocol records its size as a fault.
            const auto* data = event.u.output.data;
            size_t size = event.u.output.size;

            if (size == MixerProtocol::reportSize + 1 && data[0] == 0)
            {
                ++data;
                --size;
            }
            else
            {
                ++framingFaults;
            }

            const auto response = protocol.handleReport (data, size);

            if (response.removeDevice)
            {
                destroy (fd);
                removed = true;
                timespec now {};
                clock_gettime (CLOCK_REALTIME, &now);
                std::cout << "removed at " << (long long) now.tv_sec * 1000 + now.tv_nsec / 1000000 << std::endl;
                break;
            }

            if (response.delayMs > 0)
                usleep ((useconds_t) response.delayMs * 1000);

            if (response.reply.has_value() && ! sendInput (fd, *response.reply))
            {
                std::perror ("UHID_INPUT2");
                status = 1;
                break;
            }
        }
        else if (event.type == UHID_GET_REPORT)
        {
            // hidapi never asks; answer so that nobody blocks in the kernel.
            uhid_event reply {};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            send (fd, reply);
        }
        else if (event.type == UHID_SET_REPORT)
        {
            uhid_event reply {};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            send (fd, reply);
        }
    }

    if (! removed)
        destroy (fd);

    close (fd);
    writeRecord (folder, protocol, framingFaults);
    std::cout << "ended" << std::endl;
    return status;
}
