#pragma once
// The pure pieces of HTTP Basic authentication: decoding the client's
// credentials and comparing secrets without an early exit.
#include <string>
#include <string_view>

// Base64 (standard alphabet) up to the first character outside the
// alphabet ('=', a blank, the end); leftover bits are dropped and the text
// ends at its first zero byte.
std::string DecodeBase64Text(std::string_view encoded);

// Splits an Authorization value of the form "Basic <base64 user:password>"
// (scheme ignoring ASCII case, exactly one blank) at the first ':' of the
// decoded text; false when the scheme differs or there is no ':'.
bool ParseBasicAuthorization(std::string_view value, std::string& user, std::string& password);

// Equal ignoring ASCII case; the time depends on the lengths only, not on
// where the texts differ.
bool EqualIgnoringCaseConstantTime(std::string_view a, std::string_view b);

// The text with 'A'-'Z' folded to 'a'-'z', as user names compare.
std::string FoldedUser(std::string_view user);
