#pragma once
// Salted one-way password hashes made with the system's crypt library.
#include <string>

// A new salted hash of the password (yescrypt where available).
std::string HashPassword(const std::string& password);
// Whether password matches hash. Recently verified pairs are remembered in
// memory, so a protected request costs little more than an open one.
bool VerifyPassword(const std::string& password, const std::string& hash);
