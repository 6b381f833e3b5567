/*
 * Finds, opens and watches HID devices through the Windows setup, HID and file APIs. enumerate()
 * gives the paths of the devices present; open() takes such a path and returns a Node, which owns
 * the handle and does overlapped reads and writes with a time limit. watch() makes a message-only
 * window whose windowProc hands device changes and posted tags to the listener, and post() sends
 * those tags. watch (nullptr), which the destructor also calls, must run on the thread that made
 * the window, since Windows lets no other thread destroy it.
 */
#include "WindowsSetupApiNodes.h"
#include "HidPlatform.h"
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
extern "C"
{
#include <hidsdi.h>
#include <hidpi.h>
}
#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
    // The readers' wake-ups: the tag rides in lParam.
    constexpr UINT wakeMessage = WM_APP + 0x4b;
    const wchar_t* const windowClassName = L"KvxHidNotifications";

    // Paths are kept as UTF-8 by enumerate() and turned back into UTF-16 here for CreateFileW.
    std::wstring wide (const std::string& utf8) { return juce::String::fromUTF8 (utf8.c_str()).toWideCharPointer(); }

    GUID hidInterfaceClass()
    {
        GUID guid;
        HidD_GetHidGuid (&guid);
        return guid;
    }

    //==============================================================================
    class Node final : public WindowsHidNode
    {
    public:
        // Takes ownership of the handle, which must have been opened for overlapped use. Both
        // events are manual-reset, so each transfer resets its own before it starts. The read
        // buffer has at least one byte, even for a device whose input report length is 0.
        Node (HANDLE h, size_t inputLength, size_t outputLength)
            : handle (h)
            , inputReportLength (inputLength)
            , outputReportLength (outputLength)
            , readEvent (CreateEventW (nullptr, TRUE, FALSE, nullptr))
            , writeEvent (CreateEventW (nullptr, TRUE, FALSE, nullptr))
            , readBuffer (std::max (inputLength, (size_t) 1))
        {
        }

        ~Node() override
        {
            // The driver writes into the buffer until the read is cancelled.
            if (readPending)
            {
                DWORD n = 0;
                // Cancelling is only a request: the blocking wait on the next line is what makes
                // sure that the driver has finished with readBuffer and readOverlapped before they
                // are freed.
                CancelIoEx (handle, &readOverlapped);
                GetOverlappedResult (handle, &readOverlapped, &n, TRUE);
            }

            CloseHandle (handle);
            CloseHandle (readEvent);
            CloseHandle (writeEvent);
        }

        // Returns the report's length, 0 when none came in time, or a negated Windows error code:
        // ERROR_DEVICE_NOT_CONNECTED (1167) comes back as -1167.
        long read (uint8_t* data, size_t size, int timeoutMs) override
        {
            // A read that ran out of time stays under way and is waited for
            // again, so that no report is lost to a cancellation.
            if (! readPending)
            {
                readOverlapped = {};
                readOverlapped.hEvent = readEvent;
                ResetEvent (readEvent);

                // A read that completes at once signals the event too, so both outcomes go through
                // the same wait below.
                if (! ReadFile (handle, readBuffer.data(), (DWORD) readBuffer.size(), nullptr, &readOverlapped))
                {
                    const auto error = GetLastError();

                    if (error != ERROR_IO_PENDING)
                        return -(long) error;
                }

                readPending = true;
            }

            // A negative timeout must not reach the cast: -1 would become 0xFFFFFFFF, which is
            // INFINITE. As 0 it merely polls.
            if (WaitForSingleObject (readEvent, (DWORD) std::max (0, timeoutMs)) == WAIT_TIMEOUT)
                return 0;

            // Cleared before the result is looked at, so that after a failure too the next call
            // starts a new read and the destructor has nothing to cancel.
            readPending = false;
            DWORD n = 0;

            if (! GetOverlappedResult (handle, &readOverlapped, &n, FALSE))
                return -(long) GetLastError();

            if (n == 0)
                return 0;

            // An unnumbered report comes with a 0 in front that is not part of it.
            const auto* report = readBuffer.data();

            // With 65 bytes read and a 0 in front, the caller gets the 64 bytes after it. A
            // numbered report keeps its number as the first byte and its full length.
            if (report[0] == 0)
            {
                ++report;
                --n;
            }

            std::memcpy (data, report, std::min ((size_t) n, size));
            return (long) n;
        }

        // Returns the bytes written or a negated Windows error code. Unlike a read, a write that
        // runs out of time is cancelled, not carried over to the next call.
        long write (const uint8_t* data, size_t size, int timeoutMs) override
        {
            // This may live on the stack because no path returns while the write is still under
            // way: each one has either failed to start it or waited for its end.
            OVERLAPPED overlapped {};
            overlapped.hEvent = writeEvent;
            ResetEvent (writeEvent);

            if (! WriteFile (handle, data, (DWORD) size, nullptr, &overlapped))
            {
                const auto error = GetLastError();

                if (error != ERROR_IO_PENDING)
                    return -(long) error;

                if (WaitForSingleObject (writeEvent, (DWORD) std::max (0, timeoutMs)) == WAIT_TIMEOUT)
                {
                    // The buffer must stay until the driver lets go of it.
                    DWORD n = 0;
                    CancelIoEx (handle, &overlapped);
                    GetOverlappedResult (handle, &overlapped, &n, TRUE);
                    // The write may have finished just before the cancellation took hold; if all
                    // bytes went out, it counts as a success and not as a timeout.
                    return n == size ? (long) n : -(long) ERROR_TIMEOUT;
                }
            }

            DWORD written = 0;

            if (! GetOverlappedResult (handle, &overlapped, &written, TRUE))
                return -(long) GetLastError();

            return (long) written;
        }

        size_t getOutputReportLength() const override { return outputReportLength; }

    private:
        const HANDLE handle;
        const size_t inputReportLength, outputReportLength;
        const HANDLE readEvent, writeEvent;
        // The system keeps this address for as long as a read is pending, which can span several
        // calls of read(), so it has to be a member.
        OVERLAPPED readOverlapped {};
        bool readPending = false;
        std::vector<uint8_t> readBuffer;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Node)
    };
} // namespace

//==============================================================================
WindowsSetupApiNodes::~WindowsSetupApiNodes() { watch (nullptr); }

// Reads the ids out of a device path in any letter case: "VID_1234&PID_00FF" gives 0x1234 (4660)
// and 0x00FF (255). When it returns false, vendorId may already have been set, so neither value
// should be used.
bool WindowsSetupApiNodes::idsFromPath (const std::string& path, int32_t& vendorId, int32_t& productId)
{
    std::string lower (path);
    std::transform (
        lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });

    const auto vid = lower.find ("vid_");
    const auto pid = lower.find ("pid_");

    if (vid == std::string::npos || pid == std::string::npos)
        return false;

    auto hex4 = [&] (size_t at, int32_t& out)
    {
        // The length is checked first, so the iterators stay inside the string; four hex digits
        // then guarantee that stoul neither throws nor overflows.
        if (at + 4 > lower.size()
            || ! std::all_of (lower.begin() + (long) at,
                              lower.begin() + (long) at + 4,
                              [] (unsigned char c) { return std::isxdigit (c) != 0; }))
            return false;

        out = (int32_t) std::stoul (lower.substr (at, 4), nullptr, 16);
        return true;
    };

    return hex4 (vid + 4, vendorId) && hex4 (pid + 4, productId);
}

std::vector<HidNodeInfo> WindowsSetupApiNodes::enumerate()
{
    std::vector<HidNodeInfo> found;
    auto guid = hidInterfaceClass();
    const auto set = SetupDiGetClassDevsW (&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    if (set == INVALID_HANDLE_VALUE)
        return found;

    for (DWORD index = 0;; ++index)
    {
        SP_DEVICE_INTERFACE_DATA interfaceData {};
        interfaceData.cbSize = sizeof (interfaceData);

        // Fails once the index is past the last interface, which is the normal way out of the
        // loop.
        if (! SetupDiEnumDeviceInterfaces (set, nullptr, &guid, index, &interfaceData))
            break;

        DWORD needed = 0;
        // This call is expected to fail: without a buffer it just reports the size needed, path
        // included.
        SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, nullptr, 0, &needed, nullptr);

        if (needed < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;

        std::vector<uint8_t> detailBytes (needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (detailBytes.data());
        // The API wants the size of the fixed structure here, not that of the whole buffer with
        // the path behind it.
        detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);

        // A device that cannot be queried, perhaps because it has just been unplugged, is skipped
        // without ending the enumeration.
        if (! SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, detail, needed, nullptr, nullptr))
            continue;

        HidNodeInfo info;
        info.path = juce::String (detail->DevicePath).toStdString();

        // Most paths name the ids: any other device is then never opened at
        // all. The mixer's release number, and the ids where the path names
        // none, come from a handle without read or write access.
        const bool named = idsFromPath (info.path, info.vendorId, info.productId);

        if (! named || HidPlatform::isMixer (info.vendorId, info.productId))
        {
            const auto handle = CreateFileW (
                detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);

            if (handle == INVALID_HANDLE_VALUE)
                continue;

            HIDD_ATTRIBUTES attributes {};
            attributes.Size = sizeof (attributes);
            const bool known = HidD_GetAttributes (handle, &attributes);
            CloseHandle (handle);

            if (! known)
                continue;

            // Overwrites whatever idsFromPath() left, including a vendor id from a path that named
            // only half of the pair.
            info.vendorId = attributes.VendorID;
            info.productId = attributes.ProductID;
            info.releaseNumber = attributes.VersionNumber;
        }

        found.push_back (info);
    }

    SetupDiDestroyDeviceInfoList (set);
    return found;
}

// On success error is 0 and the Node owns the handle; on failure the result is null, error says
// why and the handle is closed.
std::unique_ptr<WindowsHidNode> WindowsSetupApiNodes::open (const std::string& path, uint32_t& error)
{
    error = 0;
    // The overlapped flag is what lets Node give up waiting after a timeout; both share flags let
    // other programs keep the device open as well.
    const auto handle = CreateFileW (wide (path).c_str(),
                                     GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED,
                                     nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        error = GetLastError();
        return nullptr;
    }

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    HIDP_CAPS caps {};

    if (! HidD_GetPreparsedData (handle, &preparsed))
    {
        // Fetched before CloseHandle, which may change the thread's last error.
        error = GetLastError();
        CloseHandle (handle);
        return nullptr;
    }

    const auto status = HidP_GetCaps (preparsed, &caps);
    HidD_FreePreparsedData (preparsed);

    // HidP_GetCaps reports through its own status and not through GetLastError, so a fixed error
    // code stands for any failure here.
    if (status != HIDP_STATUS_SUCCESS)
    {
        error = ERROR_INVALID_DATA;
        CloseHandle (handle);
        return nullptr;
    }

    // Both lengths from the caps count the report number byte in front, so a 64-byte report gives
    // 65.
    return std::make_unique<Node> (handle, caps.InputReportByteLength, caps.OutputReportByteLength);
}

//==============================================================================
intptr_t __stdcall WindowsSetupApiNodes::windowProc (void* window,
                                                     unsigned int message,
                                                     uintptr_t wParam,
                                                     intptr_t lParam)
{
    const auto hwnd = static_cast<HWND> (window);
    // Null for the messages sent while CreateWindowExW is still running, since watch() stores the
    // pointer only afterwards; those go to the default handler.
    auto* nodes = reinterpret_cast<WindowsSetupApiNodes*> (GetWindowLongPtrW (hwnd, GWLP_USERDATA));

    if (nodes != nullptr && nodes->listener != nullptr)
    {
        if (message == wakeMessage)
        {
            nodes->listener->woken ((uintptr_t) lParam);
            return 0;
        }

        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
        {
            nodes->listener->nodesChanged();
            return TRUE;
        }
    }

    return DefWindowProcW (hwnd, message, wParam, lParam);
}

// Passing another listener while the window exists just swaps the listener; the window and its
// notification stay. If no window can be made, the listener is kept but hears nothing, and a later
// call tries again.
void WindowsSetupApiNodes::watch (Listener* newListener)
{
    listener = newListener;

    if (listener != nullptr && window.load() == nullptr)
    {
        const auto instance = GetModuleHandleW (nullptr);
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = reinterpret_cast<WNDPROC> (&windowProc);
        windowClass.hInstance = instance;
        windowClass.lpszClassName = windowClassName;
        RegisterClassExW (&windowClass); // fails harmlessly when registered before

        // Message-only: never shown, and its messages come to the thread that
        // made it, the message thread.
        const auto hwnd =
            CreateWindowExW (0, windowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);

        if (hwnd == nullptr)
            return;

        SetWindowLongPtrW (hwnd, GWLP_USERDATA, (LONG_PTR) this);

        DEV_BROADCAST_DEVICEINTERFACE_W filter {};
        filter.dbcc_size = sizeof (filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidInterfaceClass();
        notification = RegisterDeviceNotificationW (hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        // Published last, once the window can find its way back to this object. Until then post()
        // sees null and drops its tag.
        window = hwnd;
    }
    else if (listener == nullptr && window.load() != nullptr)
    {
        if (notification != nullptr)
            UnregisterDeviceNotification (notification);

        notification = nullptr;
        // The pointer is emptied before the window goes, so a post() that starts later finds null.
        // Messages sent during the destruction meet a null listener and take the default path.
        DestroyWindow (static_cast<HWND> (window.exchange (nullptr)));
    }
}

// Returns without waiting for the listener: the tag is queued and reaches woken() when the
// window's thread next handles its messages. Without a window it is dropped.
void WindowsSetupApiNodes::post (uintptr_t tag) noexcept
{
    if (auto* hwnd = window.load())
        PostMessageW (static_cast<HWND> (hwnd), wakeMessage, 0, (LPARAM) tag);
}
