/*
 * Finds HID nodes through SetupAPI, opens them for overlapped I/O, and turns window messages into
 * calls on a listener. Enumeration reads ids from each path and queries a device only where the
 * path is not enough; opening wraps the system handle in a file object that the returned node
 * owns. Watching creates a hidden window that receives both device notifications and the wake-ups
 * that readers post. That window belongs to the thread that first starts watching, so watching
 * must also be ended there. Its handle is the state shared between posting and watching.
 */
#include "HidUtil/native/windows/SetupApiNodesWindows.h"
#include "HidUtil/platform/HidPlatform.h"
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
// Gives the HID functions C linkage, so that their names match those the system library exports.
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

    // The wide text belongs to a temporary string; the returned wstring copies it before that
    // temporary dies.
    std::wstring wide (const std::string& utf8) { return juce::String::fromUTF8 (utf8.c_str()).toWideCharPointer(); }

    GUID hidInterfaceClass()
    {
        GUID guid;
        HidD_GetHidGuid (&guid);
        return guid;
    }

    //==============================================================================
    /** A handle opened for overlapped I/O. */
    class File final : public WindowsHidFile
    {
    public:
        explicit File (HANDLE h)
            : handle (h)
        {
        }

        ~File() override { CloseHandle (handle); }

        struct Overlapped final : public Request
        {
            // Manual reset, so that the wait in finish() does not itself clear the event; it
            // starts unsignalled and reset() clears it before each use.
            Overlapped()
                : event (CreateEventW (nullptr, TRUE, FALSE, nullptr))
            {
            }

            ~Overlapped() override { CloseHandle (event); }

            // Clearing the structure also wipes the event handle, which is why it is put back each
            // time. A request must not be reset while its operation is still pending, since the
            // system writes to the same structure.
            void reset()
            {
                overlapped = {};
                overlapped.hEvent = event;
                ResetEvent (event);
            }

            OVERLAPPED overlapped {};
            const HANDLE event;
        };

        std::unique_ptr<Request> newRequest() override { return std::make_unique<Overlapped>(); }

        // Zero means the read was completed at once; ERROR_IO_PENDING is the ordinary result for
        // one still under way. The byte count comes from finish() in both cases, and the buffer
        // and request must outlive the operation.
        uint32_t startRead (Request& request, uint8_t* buffer, size_t size) override
        {
            auto& o = static_cast<Overlapped&> (request);
            o.reset();
            return ReadFile (handle, buffer, (DWORD) size, nullptr, &o.overlapped) ? 0 : GetLastError();
        }

        uint32_t startWrite (Request& request, const uint8_t* data, size_t size) override
        {
            auto& o = static_cast<Overlapped&> (request);
            o.reset();
            return WriteFile (handle, data, (DWORD) size, nullptr, &o.overlapped) ? 0 : GetLastError();
        }

        // A negative timeout is raised to 0, because -1 cast to DWORD would be INFINITE. On
        // failure `transferred` is left as it was, and an operation that merely timed out is still
        // pending.
        uint32_t finish (Request& request, size_t& transferred, int timeoutMs) override
        {
            auto& o = static_cast<Overlapped&> (request);
            DWORD n = 0;

            if (! GetOverlappedResultEx (handle, &o.overlapped, &n, (DWORD) std::max (0, timeoutMs), FALSE))
                return GetLastError();

            transferred = n;
            return 0;
        }

        // This only asks for the cancellation. The request and its buffer stay in use until the
        // operation has completed, normally with ERROR_OPERATION_ABORTED.
        void cancel (Request& request) override { CancelIoEx (handle, &static_cast<Overlapped&> (request).overlapped); }

        bool setInputBuffers (int count) override { return HidD_SetNumInputBuffers (handle, (ULONG) count); }

    private:
        const HANDLE handle;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (File)
    };

    /** A handle that asks for no access: opened even where another program
        holds the device, and by the system's keyboards and mice. */
    HANDLE openWithoutAccess (const wchar_t* path)
    {
        return CreateFileW (path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    /** HidP_GetCaps' report lengths, report id byte included. */
    bool reportLengths (HANDLE handle, size_t& inputLength, size_t& outputLength)
    {
        PHIDP_PREPARSED_DATA preparsed = nullptr;

        if (! HidD_GetPreparsedData (handle, &preparsed))
            return false;

        HIDP_CAPS caps {};
        const auto status = HidP_GetCaps (preparsed, &caps);
        // Freed before the status is looked at, so that the failing path releases it too.
        HidD_FreePreparsedData (preparsed);

        if (status != HIDP_STATUS_SUCCESS)
            return false;

        inputLength = caps.InputReportByteLength;
        outputLength = caps.OutputReportByteLength;
        return true;
    }

    /** The report size without the report id byte that Windows counts in. */
    int withoutReportId (size_t length) { return length > 0 ? (int) length - 1 : 0; }
} // namespace

//==============================================================================
WindowsSetupApiNodes::~WindowsSetupApiNodes() { watch (nullptr); }

// Reads the four hex digits after each marker: "VID_12AB&PID_0010" gives 4779 and 16. When it
// returns false, vendorId may already have been written, if only the product digits were bad.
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
        // The length is checked before the iterators are formed, and the digits before std::stoul,
        // which throws on text that is not a number. Four hex digits give at most 65535, so the
        // cast loses nothing.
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

        if (! SetupDiEnumDeviceInterfaces (set, nullptr, &guid, index, &interfaceData))
            break;

        DWORD needed = 0;
        // Called without a buffer, this fails by design and only reports the size needed, which
        // varies with the length of the path.
        SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, nullptr, 0, &needed, nullptr);

        if (needed < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;

        std::vector<uint8_t> detailBytes (needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (detailBytes.data());
        // The size of the fixed structure, not of the buffer: SetupAPI checks it and refuses the
        // call otherwise.
        detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);

        if (! SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, detail, needed, nullptr, nullptr))
            continue;

        HidNodeInfo info;
        info.path = juce::String (detail->DevicePath).toStdString();

        // Most paths name the ids: any other device is then never opened at
        // all. The mixer's release number, and the ids where the path names
        // none, come from a handle without read or write access.
        const bool named = idsFromPath (info.path, info.vendorId, info.productId);

        // A device whose path names other ids is still listed, but with those ids alone; its
        // release number and report sizes are not queried.
        if (! named || HidPlatform::isMixer (info.vendorId, info.productId))
        {
            const auto handle = openWithoutAccess (detail->DevicePath);

            if (handle == INVALID_HANDLE_VALUE)
                continue;

            HIDD_ATTRIBUTES attributes {};
            attributes.Size = sizeof (attributes);
            bool known = HidD_GetAttributes (handle, &attributes);
            size_t inputLength = 0, outputLength = 0;

            // Each top-level collection of the mixer is a node of its own:
            // its report lengths tell the protocol's from the others.
            if (known && HidPlatform::isMixer (attributes.VendorID, attributes.ProductID))
                known = reportLengths (handle, inputLength, outputLength);

            CloseHandle (handle);

            if (! known)
                continue;

            // What the device itself answers replaces the ids read from the path.
            info.vendorId = attributes.VendorID;
            info.productId = attributes.ProductID;
            info.releaseNumber = attributes.VersionNumber;
            // A length of 65 bytes becomes 64 here, the size the protocol check compares; a length
            // of 0 stays 0.
            info.inputReportSize = withoutReportId (inputLength);
            info.outputReportSize = withoutReportId (outputLength);
        }

        found.push_back (info);
    }

    SetupDiDestroyDeviceInfoList (set);
    return found;
}

std::unique_ptr<WindowsHidNode> WindowsSetupApiNodes::open (const std::string& path, uint32_t access, uint32_t& error)
{
    error = 0;
    // Each access bit maps to one Windows flag: writeAccess with shareRead becomes GENERIC_WRITE
    // and FILE_SHARE_READ, which shuts out other writers. FILE_FLAG_OVERLAPPED is needed because
    // reads and writes on this handle pass an OVERLAPPED.
    const auto handle = CreateFileW (
        wide (path).c_str(),
        ((access & readAccess) != 0 ? GENERIC_READ : 0) | ((access & writeAccess) != 0 ? GENERIC_WRITE : 0),
        ((access & shareRead) != 0 ? FILE_SHARE_READ : 0) | ((access & shareWrite) != 0 ? FILE_SHARE_WRITE : 0),
        nullptr,
        OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED,
        nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        error = GetLastError();
        return nullptr;
    }

    size_t inputLength = 0, outputLength = 0;

    if (! reportLengths (handle, inputLength, outputLength))
    {
        // Taken before CloseHandle, which may change it. HidP_GetCaps reports through its status
        // rather than the last error, so a 0 is replaced to keep a failure from looking like
        // success.
        error = GetLastError();
        error = error != 0 ? error : (uint32_t) ERROR_INVALID_DATA;
        CloseHandle (handle);
        return nullptr;
    }

    // From here the File owns the handle. The lengths passed on still count the report id byte,
    // unlike the sizes in HidNodeInfo.
    return std::make_unique<WindowsHidNode> (std::make_unique<File> (handle), inputLength, outputLength);
}

// Runs a whole enumeration, then requires the device to answer a query as well as be listed.
bool WindowsSetupApiNodes::isPresent (const std::string& path)
{
    bool listed = false;

    for (auto& info : enumerate())
        listed |= juce::String (info.path).equalsIgnoreCase (juce::String (path));

    if (! listed)
        return false;

    // A device whose removal has begun is still listed for a while, but
    // refuses even an opening without access.
    const auto handle = openWithoutAccess (wide (path).c_str());

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    HIDD_ATTRIBUTES attributes {};
    attributes.Size = sizeof (attributes);
    const bool answers = HidD_GetAttributes (handle, &attributes);
    CloseHandle (handle);
    return answers;
}

//==============================================================================
intptr_t __stdcall WindowsSetupApiNodes::windowProc (void* window,
                                                     unsigned int message,
                                                     uintptr_t wParam,
                                                     intptr_t lParam)
{
    const auto hwnd = static_cast<HWND> (window);
    // Null until watch() has stored the object, so messages sent while the window is being created
    // take the default path.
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
            // Which device came or went is not passed on; the listener has to compare a new
            // enumeration with what it knows.
            nodes->listener->nodesChanged();
            return TRUE;
        }
    }

    return DefWindowProcW (hwnd, message, wParam, lParam);
}

// With a window already there, a new listener just replaces the old one. Passing null twice does
// nothing the second time, so the destructor may follow an earlier stop.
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

        // The window stays null, so post() does nothing and a later call with a listener tries
        // again.
        if (hwnd == nullptr)
            return;

        SetWindowLongPtrW (hwnd, GWLP_USERDATA, (LONG_PTR) this);

        DEV_BROADCAST_DEVICEINTERFACE_W filter {};
        filter.dbcc_size = sizeof (filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidInterfaceClass();
        notification = RegisterDeviceNotificationW (hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        window = hwnd;
    }
    else if (listener == nullptr && window.load() != nullptr)
    {
        // The notification is ended while the window it is sent to still exists.
        if (notification != nullptr)
            UnregisterDeviceNotification (notification);

        notification = nullptr;
        // The pointer is cleared before the window is destroyed, so a later post() finds null.
        // DestroyWindow works only on the thread that created the window.
        DestroyWindow (static_cast<HWND> (window.exchange (nullptr)));
    }
}

// Queues the message and returns without waiting for the listener; with no window, the wake-up is
// dropped.
void WindowsSetupApiNodes::post (uintptr_t tag) noexcept
{
    if (auto* hwnd = window.load())
        PostMessageW (static_cast<HWND> (hwnd), wakeMessage, 0, (LPARAM) tag);
}
