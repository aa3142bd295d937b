#pragma once
// UTF-8, the layer's text, and UTF-16, the text of the system's ...W calls,
// for the Win32 twin's own use. Text that must reach the system exactly (a
// path, a registry name, a command line) goes through the strict pair,
// which refuses what does not convert; text that is only shown or logged
// goes through the replacing pair, which puts U+FFFD where something does
// not convert. An embedded NUL is converted like any other character: a
// caller that hands the result to a call taking a terminated string checks
// for it first.
#include <string>
#include <string_view>

namespace platform {

// False with the last error set when text is not UTF-8
// (ERROR_NO_UNICODE_TRANSLATION, 1113) or too long for the system's
// conversion (ERROR_INVALID_PARAMETER, 87); wide is then empty.
bool WideFromUtf8(std::string_view text, std::wstring& wide);
// False with the last error set when wide holds a lone surrogate (1113) or
// is too long (87); text is then empty.
bool Utf8FromWide(std::wstring_view wide, std::string& text);

// The same conversions, with U+FFFD for what does not convert; never fail
// (text too long for the system's conversion gives an empty result).
std::wstring WideTextOf(std::string_view text);
std::string Utf8TextOf(std::wstring_view wide);

}  // namespace platform
