// Test support for Windows programs: which loaded module an address lies in.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>

namespace kelu::test {

// The DLL or program whose image holds address, or null.
inline HMODULE module_holding(const void *address) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return nullptr;
    return module;
}

// The address of a function, as the data pointer it is on this platform
// (GetProcAddress hands out data exports as FARPROCs too).
template <class Function>
void *address_of(Function *function) {
    void *address = nullptr;
    static_assert(sizeof address == sizeof function);
    std::memcpy(&address, &function, sizeof address);
    return address;
}

// A FARPROC as the function type the header declares for the same name.
template <class Function>
Function *as_function(FARPROC proc) {
    return reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace kelu::test
