// The request head parsers on bytes from a client, without a socket: the
// input is split into lines as a connection splits them (at each LF, one
// CR before it dropped; the rest after the last LF is a line too), the
// first parsed as the request line and the next ones as header lines up to
// the empty one, at most as many as a request may have. (The reading of
// the stream around them: request_stream.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "fuzz_check.h"
#include "http/content_length.h"
#include "http/http_connection.h"
#include "http/request_head.h"

namespace {

class Lines {
public:
    explicit Lines(std::string_view input) : rest(input) {}
    bool AtEnd() const { return rest.empty(); }
    std::string_view Next() {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest;
};

void CheckParsed(const std::string& method, const std::string& url, const std::string& query,
                 const HeaderList& headers) {
    FUZZ_CHECK(!HoldsByte(url, '\0'));
    FUZZ_CHECK(!HoldsByte(method, ' ') && !HoldsByte(method, '\r') && !HoldsByte(method, '\0'));
    FUZZ_CHECK(!HoldsByte(query, ' ') && !HoldsByte(query, '\r') && !HoldsByte(query, '\0'));
    FUZZ_CHECK(static_cast<int>(headers.size()) <= HttpConnection::kMaxHeaderLines);
    for (const auto& [name, value] : headers) {
        FUZZ_CHECK(!HoldsByte(name, '\0') && !HoldsByte(value, '\0'));
        FUZZ_CHECK(!HoldsByte(name, '\r') && !HoldsByte(value, '\r'));
        FUZZ_CHECK(!HoldsByte(name, ':'));
        FUZZ_CHECK(!value.empty() && value[0] != ' ' && value[0] != '\t');
    }
    int length = -1;
    if (ParseContentLength(headers, length)) {
        FUZZ_CHECK(length >= 0);
        // The length a program is told of is the one every header states.
        for (const auto& [name, value] : headers) {
            if (EqualsIgnoringCase(name, "Content-Length")) {
                FUZZ_CHECK(std::strtoll(value.c_str(), nullptr, 10) == length);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Lines lines(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view requestLine = lines.Next();
    // The access log shows the line up to a bare CR (escaped: log_escape).
    const std::string_view logged = LoggedRequestLine(requestLine);
    FUZZ_CHECK(!HoldsByte(logged, '\r') && requestLine.substr(0, logged.size()) == logged);

    std::string method, url, query;
    HeaderList headers;
    bool refused = false;
    switch (ParseRequestLine(requestLine, method, url, query)) {
        case RequestLineForm::Refused:
            refused = true;
            break;
        case RequestLineForm::Simple:
            break;
        case RequestLineForm::WithHeaders:
            for (int count = 0; !refused && !lines.AtEnd(); ++count) {
                const std::string_view line = lines.Next();
                if (line.empty()) break;
                refused = count >= HttpConnection::kMaxHeaderLines || !ParseHeaderLine(line, headers);
            }
            break;
    }
    if (!refused) {
        // The method and the query are the line's own bytes; decoding only
        // ever shortens the target.
        FUZZ_CHECK(requestLine.substr(0, method.size()) == method && requestLine[method.size()] == ' ');
        FUZZ_CHECK(query.empty() || requestLine.find("?" + query) != std::string_view::npos);
        FUZZ_CHECK(url.size() + method.size() < requestLine.size());
        CheckParsed(method, url, query, headers);
    }
    return 0;
}
