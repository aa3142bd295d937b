// The If-Modified-Since parser on any text, and the date formatters on any
// time: a date the parser accepts formats back to the same second.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "http/http_date.h"

namespace {

constexpr uint32_t kMaxParsedTime = 0x7FFFFFFF;

uint64_t Word(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = FuzzText(data, size);  // the header value ends at NUL
    uint32_t parsed = ParseHttpDate(text.c_str());
    if (parsed != 0 && parsed <= kMaxParsedTime) {
        std::string formatted = FormatDateHeader(static_cast<time_t>(parsed));
        FUZZ_CHECK(formatted.size() == 29);
        FUZZ_CHECK(ParseHttpDate(formatted.c_str()) == parsed);
    }

    // Times of four-digit years keep the fixed 29-character form.
    constexpr int64_t kYear10000 = 253402300800LL;
    int64_t seconds = static_cast<int64_t>(Word(data, size) % static_cast<uint64_t>(kYear10000));
    FUZZ_CHECK(FormatDateHeader(static_cast<time_t>(seconds)).size() == 29);
    uint64_t fileTime = FileTimeFromUnixTime(seconds, static_cast<int64_t>(Word(data, size) % 1000000000));
    std::string lastModified = FormatLastModified(fileTime);
    FUZZ_CHECK(lastModified == FormatDateHeader(static_cast<time_t>(seconds)));
    return 0;
}
