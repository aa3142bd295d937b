/*
 * Builds one text from either the platform's last error or the failure StartServer stored, and
 * hands it to the platform's report under the instance name.
 */
#include "host/report_startup_error.h"

#include <cstdio>
#include <string>

#include "config/instance.h"
#include "host/startup.h"
#include "log/message_table.h"
#include "platform/last_error.h"
#include "platform/startup_report.h"

int ReportStartupError() {
    // Read first, as later calls may overwrite the last error.
    int code = platform::LastError();
    const std::string systemText = platform::ErrorText(code);
    // The formatted text keeps the bound it always had; what does not fit is cut.
    char text[384];
    std::snprintf(text, sizeof text, LoadMessageText(kMsgCouldNotInitialize), code, systemText.c_str());
    platform::StartupFailureReport(InstanceName, text);
    return code;
}

void ReportFailedStart() {
    std::string text = startupFailureText;
    // With code 0 there is no system error to name, so the text stands alone.
    if (startupFailureCode != 0) {
        text += " (" + std::to_string(startupFailureCode) + ": " + platform::ErrorText(startupFailureCode) + ")";
    }
    platform::StartupFailureReport(InstanceName, text);
}
