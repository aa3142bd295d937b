#pragma once
// Salted one-way password hashes in the system's crypt format.
#include <cstddef>
#include <string>

namespace platform {

// The longest password the hash library takes, in bytes.
constexpr size_t kMaxPasswordBytes = 511;

// A new hash with a fresh random salt: yescrypt ("$y$...") where the system
// library offers it, else SHA-512 crypt ("$6$..."). Empty, with the last
// error set, when none can be made, the password holds a NUL byte (EINVAL)
// or is longer than kMaxPasswordBytes (ERANGE).
std::string CryptHashPassword(const std::string& password);

// Whether hashing password with the method and salt of hash gives hash; the
// two results are compared in constant time. False for a malformed hash or a
// password that holds a NUL byte.
bool CryptVerifyPassword(const std::string& password, const std::string& hash);

}  // namespace platform
