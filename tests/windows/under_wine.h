#pragma once
// Whether a test runs under Wine rather than Windows: Wine's ntdll exports
// wine_get_version. A test asserts what Windows documents and, where Wine
// is known to differ, what Wine does, saying so at the place.
#include <windows.h>

inline bool UnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
