#pragma once
// Salted one-way password hashes made with the system's crypt library.
#include <string>

// A new salted hash of the password (yescrypt where available); empty when
// none can be made.
std::string HashPassword(const std::string& password);
// Whether password matches hash. An empty hash stands for the empty
// password; any other text that is not a crypt hash matches nothing.
// Recently verified pairs are remembered in memory (as digests, never the
// password itself), so a protected request costs little more than an open one.
bool VerifyPassword(const std::string& password, const std::string& hash);
// How many times VerifyPassword had to compute a hash, for diagnostics and
// tests of the memory above.
unsigned long PasswordHashComputations();
