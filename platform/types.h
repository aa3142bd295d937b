#pragma once
// Windows-shaped scalar types used across the server and by extensions.
#include <cstdint>

using DWORD = uint32_t;
using BOOL = int;
using SOCKET = int;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
