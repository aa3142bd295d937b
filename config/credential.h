#pragma once
// The stored form of the Basic credentials: an autokey XOR over
// ScrambleTable, written in base64 without padding.
#include <cstdint>
#include <string>

extern const uint8_t ScrambleTable[256];

std::string EncodeCredential(const std::string& plain);
std::string DecodeCredential(const std::string& stored);
// Reads the value; the marked plain form "-user:password" is replaced in the
// hive by the stored form of "user:" + a salted one-way hash of the password
// ("*" stays the wildcard). Returns the text "user:hash" (empty when none).
std::string GetCredentialText(const std::string& key, const std::string& name);
// Reads the value without ever writing: true with the text "user:hash" (or
// empty) when the value is already in its final stored form, false when
// GetCredentialText would have to provision or convert it.
bool ReadFinalCredentialText(const std::string& key, const std::string& name, std::string& text);
