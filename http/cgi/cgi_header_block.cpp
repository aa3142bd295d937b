// Splitting a CGI program's header block and making the response head of it.
#include "http/cgi/cgi_header_block.h"

#include <climits>

#include "base/standard_headers.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

void AddHeaderLine(const std::string& line, HeaderList& headers) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    // For "Name:" the search starts at the end of the line and finds nothing, so the line is
    // dropped.
    size_t value = line.find_first_not_of(" \t", colon + 1);
    if (value == std::string::npos) return;
    headers.Append(line.substr(0, colon), line.substr(value));
}

}  // namespace

HeaderBlockEnd FindHeaderBlockEnd(const std::string& text, size_t from, bool lfEnds) {
    HeaderBlockEnd end;
    if (!lfEnds) {
        // RunCgi starts the search three characters before the newly read text, so an end split
        // between two reads is still found.
        size_t at = text.find("\r\n\r\n", from);
        if (at != std::string::npos) {
            end.textEnd = at;
            end.bodyStart = at + 4;
        }
        return end;
    }
    for (size_t at = text.find('\n', from); at != std::string::npos; at = text.find('\n', at + 1)) {
        size_t empty = at + 1;
        if (empty < text.size() && text[empty] == '\r') ++empty;
        if (empty < text.size() && text[empty] == '\n') {
            // In "A: b\r\n\r\nhi" the LF at 5 is followed by an empty line ending at 7, so textEnd
            // is 4, leaving out the CR, and bodyStart is 8.
            end.textEnd = at > 0 && text[at - 1] == '\r' ? at - 1 : at;
            end.bodyStart = empty + 1;
            return end;
        }
    }
    return end;
}

void SplitCgiHeaders(const std::string& text, HeaderList& headers) {
    size_t at = 0;
    while (at < text.size()) {
        if (IsLineBreak(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsLineBreak(text[end])) ++end;
        AddHeaderLine(text.substr(at, end - at), headers);
        at = end;
    }
}

int ParseStatusNumber(const std::string& value) {
    size_t at = value.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return 0;
    bool negative = false;
    if (value[at] == '+' || value[at] == '-') negative = value[at++] == '-';
    long long number = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        number = number * 10 + (value[at] - '0');
        // One above INT_MAX is kept so that a minus sign can still reach INT_MIN; the cap also
        // keeps the next multiplication by ten from overflowing, however many digits come.
        if (number > static_cast<long long>(INT_MAX) + 1) number = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) number = -number;
    if (number > INT_MAX) number = INT_MAX;
    return static_cast<int>(number);
}

std::string BuildCgiResponseHead(HeaderList& headers, const std::string& dateText, int& status) {
    std::string head;
    // Status is looked up first, so a program sending both Status and Location gets its own status
    // line, and Location goes out with the other headers.
    auto statusEntry = headers.Find("Status");
    if (statusEntry != headers.end()) {
        head = "HTTP/1.0 " + statusEntry->second + "\r\n";
        status = ParseStatusNumber(statusEntry->second);
        // Erased after its last use and before the loop below, which would otherwise send Status
        // on as a header.
        headers.Erase(statusEntry);
    } else if (headers.Find("Location") != headers.end()) {
        head = "HTTP/1.0 302 Moved Temporarily\r\n";
        status = 302;
    } else {
        head = "HTTP/1.0 200 OK\r\n";
        status = 200;
    }
    AppendStandardHeaders(head, dateText);
    head += "Connection: close\r\n";
    // SplitCgiHeaders cuts at CR and LF, so no name or value it made can start another line here.
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}
