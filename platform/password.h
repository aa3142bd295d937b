#pragma once
// Salted one-way password hashes made by the system's own library, in a
// stored form that names its method (crypt's "$y$..." and "$6$..." on POSIX,
// "$pbkdf2-sha256$..." on Windows).
#include <cstddef>
#include <string>

namespace platform {

// The longest password the hash library takes, in bytes.
constexpr size_t kMaxPasswordBytes = 511;

// The name of the scheme of the hashes below, by which stored credentials
// say how they are checked: "crypt" on POSIX, "pbkdf2-sha256" on Windows.
// A stored form naming another scheme holds a hash this build cannot check.
std::string PasswordScheme();

// A new hash with a fresh random salt: on POSIX yescrypt ("$y$...") where
// the system library offers it, else SHA-512 crypt ("$6$..."); on Windows
// PBKDF2 over HMAC-SHA-256 ("$pbkdf2-sha256$<iterations>$<salt>$<hash>").
// Empty, with the last error set, when none can be made, the password holds
// a NUL byte or is longer than kMaxPasswordBytes.
std::string PasswordHash(const std::string& password);

// Whether hashing password with the method and salt of hash gives hash; the
// two results are compared in constant time. False for a hash of another
// scheme, a malformed hash or a password that holds a NUL byte.
bool PasswordVerify(const std::string& password, const std::string& hash);

}  // namespace platform
