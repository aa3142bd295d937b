#pragma once
// SHA-256 of a byte string, for keys that must not collide by chance or by
// design (the cache of verified passwords).
#include <array>
#include <cstdint>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
