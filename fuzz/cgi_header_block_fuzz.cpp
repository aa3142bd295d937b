// A CGI program's output: wherever its header block ends, under either
// newline rule, the response head made of it is one well-formed head that no
// program text can split.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "http/cgi/cgi_header_block.h"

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

// A line end that an empty line follows, in the forms lfEnds accepts.
bool HasBlockEnd(const std::string& text, bool lfEnds) {
    if (!lfEnds) return text.find("\r\n\r\n") != std::string::npos;
    return text.find("\n\n") != std::string::npos || text.find("\n\r\n") != std::string::npos;
}

void CheckOneRule(const std::string& output, bool lfEnds) {
    HeaderBlockEnd end = FindHeaderBlockEnd(output, 0, lfEnds);
    size_t textEnd = output.size();
    if (!end.Found()) {
        FUZZ_CHECK(!HasBlockEnd(output, lfEnds));
    } else {
        textEnd = end.textEnd;
        FUZZ_CHECK(end.textEnd < end.bodyStart && end.bodyStart <= output.size());
        const std::string terminator = output.substr(end.textEnd, end.bodyStart - end.textEnd);
        if (lfEnds) {
            FUZZ_CHECK(terminator == "\n\n" || terminator == "\r\n\n" || terminator == "\n\r\n" ||
                       terminator == "\r\n\r\n");
        } else {
            FUZZ_CHECK(terminator == "\r\n\r\n");
        }
        // The first end: nothing before its last LF ends the block.
        FUZZ_CHECK(!HasBlockEnd(output.substr(0, end.bodyStart - 1), lfEnds));
        // Searching on from a later point finds the same end.
        HeaderBlockEnd again = FindHeaderBlockEnd(output, end.textEnd, lfEnds);
        FUZZ_CHECK(again.textEnd == end.textEnd && again.bodyStart == end.bodyStart);
    }

    HeaderList headers;
    SplitCgiHeaders(output.substr(0, textEnd), headers);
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string output = FuzzText(data, size);
    // Both newline rules: LF or CR LF, and CR LF alone.
    CheckOneRule(output, true);
    CheckOneRule(output, false);
    return 0;
}
