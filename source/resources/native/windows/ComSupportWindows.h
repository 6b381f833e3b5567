#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// What the Windows Imaging Component's callers share: COM set up for the
// calling thread, and interfaces released when they go out of scope.
namespace comsupport
{
    // Releases a COM interface when it goes out of scope.
    template <typename Interface>
    struct ComRef
    {
        Interface* p = nullptr;

        ComRef() = default;
        ComRef (const ComRef&) = delete;
        ComRef& operator= (const ComRef&) = delete;
        ~ComRef()
        {
            if (p != nullptr)
                p->Release();
        }

        Interface* operator->() const { return p; }
        Interface** operator&() { return &p; }
    };

    // COM for this thread while it is in scope; a thread whose COM was set up
    // otherwise already keeps it as it is.
    struct ComScope
    {
        HRESULT result = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
        ~ComScope()
        {
            if (SUCCEEDED (result))
                CoUninitialize();
        }
    };
} // namespace comsupport
