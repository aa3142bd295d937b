// A CGI program's output: wherever its header block ends, the response head
// made of it is one well-formed head that no program text can split.
#include <cstdint>
#include <string>

#include "cgi/cgi_header_block.h"
#include "fuzz_check.h"

namespace {

// Every line ends in CR LF, no CR or LF stands anywhere else, and the blank
// line comes only at the end.
bool IsOneHead(const std::string& head) {
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) return false;
    if (head.find("\r\n\r\n") != head.size() - 4) return false;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return false;
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string output = FuzzText(data, size);
    size_t end = FindHeaderBlockEnd(output);
    if (end == std::string::npos) {
        FUZZ_CHECK(output.find("\r\n\r\n") == std::string::npos);
        end = output.size();
    } else {
        FUZZ_CHECK(output.compare(end, 4, "\r\n\r\n") == 0);
        FUZZ_CHECK(output.find("\r\n\r\n") == end);
    }
    // Searching on from a later point finds the same end.
    if (end != output.size() && end >= 3) FUZZ_CHECK(FindHeaderBlockEnd(output, end - 3) == end);

    HeaderList headers;
    SplitCgiHeaders(output.substr(0, end), headers);
    for (const auto& [name, value] : headers) {
        FUZZ_CHECK(!HoldsByte(name, '\r') && !HoldsByte(name, '\n') && !HoldsByte(name, ':'));
        FUZZ_CHECK(!HoldsByte(value, '\r') && !HoldsByte(value, '\n'));
        FUZZ_CHECK(!value.empty() && value[0] != ' ' && value[0] != '\t');
    }
    bool hadStatus = headers.Find("Status") != headers.end();
    int status = -1;
    std::string head = BuildCgiResponseHead(headers, "Sun, 06 Nov 1994 08:49:37 GMT", status);
    FUZZ_CHECK(head.compare(0, 9, "HTTP/1.0 ") == 0);
    FUZZ_CHECK(IsOneHead(head));
    if (!hadStatus) FUZZ_CHECK(status == 200 || status == 302);
    return 0;
}
