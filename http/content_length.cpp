#include "http/content_length.h"

#include <climits>
#include <string>

#include "base/ascii.h"

namespace {

bool ParsePlainDecimal(const std::string& text, int& value) {
    size_t i = 0;
    long long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > INT_MAX) return false;
    }
    if (i == 0) return false;
    // Trailing white space is part of the value as received, not of the number.
    for (; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ParseContentLength(const HeaderList& headers, int& value) {
    bool found = false;
    int length = 0;
    // Every Content-Length counts: two different lengths leave the real
    // body length open.
    for (const auto& [name, text] : headers) {
        if (!EqualsIgnoringCase(name, "Content-Length")) continue;
        int number = 0;
        if (!ParsePlainDecimal(text, number) || (found && number != length)) return false;
        found = true;
        length = number;
    }
    if (found) value = length;
    return found;
}
