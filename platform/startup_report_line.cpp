/*
 * Builds the line in a single pass over the text, copying other characters singly and judging each
 * run of blanks as a whole.
 */
#include "platform/startup_report.h"

namespace platform {

std::string StartupFailureLine(const std::string& text) {
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
            size_t end = i;
            bool lineBreak = false;
            while (end < text.size() &&
                   (text[end] == ' ' || text[end] == '\t' || text[end] == '\r' || text[end] == '\n')) {
                lineBreak = lineBreak || text[end] == '\r' || text[end] == '\n';
                ++end;
            }
            // Spacing without a line break stays as written: "a  b" is unchanged, while "a \r\n
            // b" becomes "a b".
            line += lineBreak ? std::string(" ") : text.substr(i, end - i);
            i = end;
        } else {
            line += text[i++];
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace platform
