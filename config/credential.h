#pragma once
// The Basic credentials in the hive. The encoded form is an autokey XOR
// over ScrambleTable, written in base64 without padding. The Auth value is
// one of:
//   ""                      nobody is asked
//   "-user:password"        as an operator enters it; "-" alone is ""
//   "{scheme}" + encoded    the final form: the scheme of the platform's
//                           password hash in braces ("{crypt}" on POSIX,
//                           "{pbkdf2-sha256}" on Windows), then the encoded
//                           "user:" and a hash ("$..."), "*" (any
//                           password), "" (the empty password) or "!" (a
//                           password nobody has)
//   encoded "user:..."      written by older versions, without a scheme
// The entered form and the older one are replaced by the final form at the
// first read. Anything else, a user name missing, or a scheme this build
// cannot check fails closed: nobody passes, and the error is logged once.
#include <cstdint>
#include <string>

extern const uint8_t ScrambleTable[256];

std::string EncodeCredential(const std::string& plain);
std::string DecodeCredential(const std::string& stored);
// Whether stored is a text that EncodeCredential makes: base64 characters
// only, a length that some text gives, zero fill bits, and no NUL byte in
// what it decodes to.
bool IsEncodedCredential(const std::string& stored);

// What GetCredentialText gives for a value that fails closed: a user name
// no client can send (a NUL byte) and a password that matches nothing.
extern const std::string kRefusedCredentialText;

// Reads the value and returns "user:password", the password being a hash,
// "*", "" or "!" (empty when nobody is asked; kRefusedCredentialText when
// the value fails closed or the hive cannot be read). An entered or older
// form is converted in the hive; an entered password that cannot be hashed
// (longer than the hash takes) is replaced by "!" and logged.
std::string GetCredentialText(const std::string& key, const std::string& name);
// Reads the value without ever writing: true with the text GetCredentialText
// would give when the value needs no write, false when GetCredentialText
// would have to provision or convert it.
bool ReadFinalCredentialText(const std::string& key, const std::string& name, std::string& text);
