// Every Windows program of the project loads DLLs from the system folder
// only. By default a DLL is looked for in the program's own folder first, and
// that folder may be one others can write to (a portable copy, a Downloads
// folder): a DLL planted there under the name of one the program loads would
// run inside it. Linux needs no counterpart: its loader never searches the
// executable's folder.
//
// The search is restricted by a constructor that runs before every other
// static initialiser (the framework's among them), so no LoadLibrary call of
// the process sees the default search. The DLLs the programs import at load
// time are either Windows' known DLLs, which always come from the system, or
// are loaded late (cmake/KvxWindows.cmake), after this has run.

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

extern "C" void kvxLoadSystemDllsOnly();

extern "C" __attribute__ ((constructor (101))) void kvxLoadSystemDllsOnly()
{
    // Also drops the current folder from the search of this process.
    SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32);
}
