#pragma once
// The handles of the POSIX twin: descriptors, and a started program's pid
// with its pidfd.

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

using DirectoryHandle = int;
inline constexpr DirectoryHandle kInvalidDirectory = -1;

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

struct NativeProcess {
    int pid = -1;
    int pidfd = -1;  // -1 where the kernel offers none; waiting then polls
};

}  // namespace platform
