// Request-derived text in the logs, on any bytes: every escaped field is
// printable ASCII that reads back as exactly what was sent and holds none of
// the bytes that would end its field, and a line cut at its bound never
// keeps a piece of an escape.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "log/log.h"

namespace {

// The bytes an escaped text stands for; false when a "\x" does not begin a
// whole \xHH escape, or (strict: the access log's fields) a backslash does
// not begin one at all. In the event log only "\x" begins an escape; a
// backslash before anything else, or at the end of the line, is itself.
bool Unescape(const std::string& text, std::string& bytes, bool strict = true) {
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '\\' && (strict || (i + 1 < text.size() && text[i + 1] == 'x'));
        if (!escape) {
            bytes += text[i];
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const std::string hex = text.substr(i + 2, 2);
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
        bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 3;
    }
    return true;
}

bool Printable(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

int Format(char* out, int bound, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = FormatLogText(out, bound, format, args);
    va_end(args);
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = FuzzText(data, size);
    std::string back;

    const std::string event = EscapeLogText(text);
    FUZZ_CHECK(Printable(event));
    FUZZ_CHECK(Unescape(event, back, false) && back == text);

    const std::string request = EscapeRequestLine(text);
    FUZZ_CHECK(Printable(request) && !HoldsByte(request, '"'));
    FUZZ_CHECK(Unescape(request, back) && back == text);

    const std::string user = EscapeUserField(text);
    FUZZ_CHECK(Printable(user));
    for (char c : std::string(" \"[]")) FUZZ_CHECK(!HoldsByte(user, c));
    FUZZ_CHECK(user != "-");
    FUZZ_CHECK(Unescape(user, back) && back == text);

    // The first byte picks the bound; the text is cut there, between
    // escapes, and keeps everything before the cut.
    const int bound = size > 0 ? data[0] % 64 : 0;
    std::vector<char> line(static_cast<size_t>(bound) + 1);
    const int length = Format(line.data(), bound, "%s", event.c_str());
    const std::string kept(line.data(), static_cast<size_t>(length));
    FUZZ_CHECK(length <= bound);
    FUZZ_CHECK(event.compare(0, kept.size(), kept) == 0);
    FUZZ_CHECK(Unescape(kept, back, false));
    FUZZ_CHECK(static_cast<size_t>(length) == event.size() || length + 3 >= bound);
    return 0;
}
