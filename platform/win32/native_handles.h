#pragma once
// The handles of the Win32 twin, declared without <windows.h> (which no
// header of the layer includes): a HANDLE is a pointer and a SOCKET an
// unsigned integer of pointer size. The twin's sources check both against
// <windows.h>. The twin never hands out INVALID_HANDLE_VALUE: a failed open
// gives kInvalidFile, null, like every other call that yields no handle.
#include <cstdint>

namespace platform {

using FileHandle = void*;  // a file's or a pipe end's HANDLE
inline constexpr FileHandle kInvalidFile = nullptr;

using DirectoryHandle = void*;  // the twin's record of an open directory
inline constexpr DirectoryHandle kInvalidDirectory = nullptr;

using SocketHandle = std::uintptr_t;  // SOCKET
inline constexpr SocketHandle kInvalidSocket = ~std::uintptr_t{0};  // INVALID_SOCKET

struct NativeProcess {
    void* process = nullptr;  // the process HANDLE
    void* job = nullptr;      // the job object that ends it together with what it started
};

}  // namespace platform
