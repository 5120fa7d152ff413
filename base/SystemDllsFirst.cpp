// Linked as an object into every program of ours: before anything of the program runs (the C
// run-time's set-up, the constructors of global objects, main), the process's only DLL folder
// becomes System32 (SystemLibrary.h). A TLS callback is the earliest code of an image that
// Windows runs: when the process starts, after the DLLs the image imports (KnownDLLs only) and
// before its entry point.
#include <windows.h>

#include "SystemLibrary.h"

namespace {

void NTAPI SystemDllsFirst(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) LoadLibrariesFromSystem32Only();
}

}  // namespace

// The C run-time's TLS directory calls every pointer placed between .CRT$XLA and .CRT$XLZ, in
// the order of the section names: "XLB" runs before the run-time's own callbacks ("XLC", "XLD").
extern "C" {
extern const PIMAGE_TLS_CALLBACK corvanaSystemDllsFirst;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK corvanaSystemDllsFirst = SystemDllsFirst;
}
