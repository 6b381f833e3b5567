// A DLL that someone else put beside a program, under the name of one the
// program loads. Loaded into a process, it leaves a file named after itself
// with ".loaded" added, and nothing else: planted-dll-test.sh beside this
// file looks for that file.

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

BOOL WINAPI DllMain (HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        wchar_t path[MAX_PATH + 8] = {};
        const auto length = GetModuleFileNameW (self, path, MAX_PATH);

        if (length > 0 && length < MAX_PATH)
        {
            lstrcatW (path, L".loaded");
            const auto file =
                CreateFileW (path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

            if (file != INVALID_HANDLE_VALUE)
                CloseHandle (file);
        }
    }

    return TRUE;
}
