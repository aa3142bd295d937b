/*
 * Turns an Authorization value into a user name and a password, and compares and folds text for
 * the check that follows. ParseBasicAuthorization matches the scheme, passes the rest to
 * DecodeBase64Text and splits the result. Comparing and folding share LowerAscii, so both treat
 * letter case alike.
 */
#include "http/basic_credentials.h"

#include <algorithm>
#include <cstdint>

#include "config/base64_alphabet.h"

namespace {

// Folds 'A'-'Z' to 'a'-'z' without a data-dependent branch.
unsigned LowerAscii(unsigned char c) {
    // The subtraction wraps below 'A', so one comparison tests both ends: '@' gives a huge number,
    // 'Z' gives 25.
    unsigned isUpper = static_cast<unsigned>(c - 'A') < 26u;
    return c | (isUpper << 5);
}

}  // namespace

std::string DecodeBase64Text(std::string_view encoded) {
    std::string decoded;
    uint32_t bits = 0;
    int pending = 0;
    for (char ch : encoded) {
        int value = Base64Value(static_cast<unsigned char>(ch));
        if (value < 0) break;
        // Old bits may fall off the top, as at most 12 are needed: "QT" gives 16 * 64 + 19 = 1043,
        // and 1043 >> 4 is 65, 'A'.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            char byte = static_cast<char>((bits >> pending) & 0xFF);
            if (byte == '\0') return decoded;
            decoded.push_back(byte);
        }
    }
    return decoded;
}

bool ParseBasicAuthorization(std::string_view value, std::string& user, std::string& password) {
    static constexpr std::string_view kScheme = "basic ";
    if (value.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (LowerAscii(static_cast<unsigned char>(value[i])) != static_cast<unsigned char>(kScheme[i])) {
            return false;
        }
    }
    std::string decoded = DecodeBase64Text(value.substr(kScheme.size()));
    size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    // The password may hold ':' itself: "a:b:c" gives user a and password b:c.
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool EqualIgnoringCaseConstantTime(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at; only the lengths show.
    size_t difference = a.size() ^ b.size();
    size_t length = std::max(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        // Zero stands in past the shorter end; the lengths already mixed into difference keep a
        // text with trailing zero bytes unequal.
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= LowerAscii(ca) ^ LowerAscii(cb);
    }
    return difference == 0;
}

std::string FoldedUser(std::string_view user) {
    std::string folded(user.size(), '\0');
    for (size_t i = 0; i < user.size(); ++i) {
        folded[i] = static_cast<char>(LowerAscii(static_cast<unsigned char>(user[i])));
    }
    return folded;
}
