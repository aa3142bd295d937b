#include "http/request_head.h"

#include <algorithm>

#include "base/ascii.h"

namespace {

// A bare CR ends no line, so text behind one would pass for part of this
// line; a NUL would cut a physical path or split a CGI environment entry.
bool HoldsCrOrNul(std::string_view line) {
    return line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos;
}

}  // namespace

std::string_view LoggedRequestLine(std::string_view line) { return line.substr(0, line.find('\r')); }

RequestLineForm ParseRequestLine(std::string_view line, std::string& method, std::string& url,
                                 std::string& queryString) {
    if (HoldsCrOrNul(line)) return RequestLineForm::Refused;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        method.assign(line);
        return RequestLineForm::Refused;
    }
    method.assign(line.substr(0, space));
    url.clear();
    queryString.clear();

    // The target runs to the next space or '?'; between escapes it is
    // copied in pieces.
    size_t p = space + 1;
    const size_t targetEnd = std::min(line.find_first_of(" ?", p), line.size());
    while (p < targetEnd) {
        const size_t percent = std::min(line.find('%', p), targetEnd);
        url.append(line.substr(p, percent - p));
        p = percent;
        if (p == targetEnd) break;
        if (line.size() - p >= 3 && IsHexDigit(line[p + 1]) && IsHexDigit(line[p + 2])) {
            url.push_back(static_cast<char>(HexDigitValue(line[p + 1]) * 16 + HexDigitValue(line[p + 2])));
            p += 3;
        } else {
            url.push_back('%');
            ++p;
        }
    }
    // A decoded NUL would cut the physical path.
    if (url.find('\0') != std::string::npos) return RequestLineForm::Refused;
    if (p < line.size() && line[p] == '?') {
        const size_t query = ++p;
        while (p < line.size() && line[p] != ' ') ++p;
        queryString.assign(line.substr(query, p - query));
    }
    return p < line.size() ? RequestLineForm::WithHeaders : RequestLineForm::Simple;
}

bool ParseHeaderLine(std::string_view line, HeaderList& headers) {
    if (HoldsCrOrNul(line)) return false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    if (value < line.size()) headers.Append(std::string(line.substr(0, colon)), std::string(line.substr(value)));
    return true;
}
