#pragma once
// Tells the operator why the server could not start: one line on standard
// error and one in the system log, tagged with the caption (the instance
// name). Line breaks in the text become single blanks.
#include <string>

namespace platform {

void ReportStartupFailure(const std::string& caption, const std::string& text);

}  // namespace platform
