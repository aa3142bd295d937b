#include "log/event_log.h"

#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "log/append_file.h"
#include "log/classic_time.h"
#include "log/log.h"
#include "platform/path.h"

EventLog* eventLog = nullptr;

namespace {

// The name the file is moved to when too large: the extension of the file
// name replaced by ".old" (appended when it has none).
std::string OldName(const std::string& path) {
    size_t slash = platform::PathLastSeparator(path);
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".old";
    return path.substr(0, dot) + ".old";
}

}  // namespace

EventLog::EventLog(const char* directory, const char* fileName, const char* rotationPrefix,
                   const char* rotationMode, int maxSizeKb, Clock* clock)
    : clock(clock) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (EqualsIgnoringCase(rotationMode, "DAILY")) {
        mode = RotationMode::Daily;
    } else if (EqualsIgnoringCase(rotationMode, "WEEKLY")) {
        mode = RotationMode::Weekly;
    } else if (EqualsIgnoringCase(rotationMode, "MONTHLY")) {
        mode = RotationMode::Monthly;
    }
    path = platform::PathJoin(directory, fileName);
    sizeLimit = static_cast<int64_t>(maxSizeKb) * 1024;
    if (mode != RotationMode::None) {
        rotationBase = platform::PathJoin(directory, rotationPrefix);
        ComputeRotation(clock->Now());
        Open();
        Maintain();  // a dated file that is already too large moves at once
    }
    if (file == nullptr) Open();
}

EventLog::~EventLog() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (file != nullptr) {
        LogText(this, 6, "----- %s %s Log file stopping ---", "", "");
        std::fclose(file);
        file = nullptr;
    }
}

bool EventLog::Open() {
    file = OpenForAppend(path);
    if (file == nullptr) return false;
    LogText(this, 6, "----- %s %s Log file starting ---", "", "");
    return true;
}

void EventLog::ComputeRotation(time_t t) {
    struct tm local = LocalTime(t);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    path = rotationBase + name;

    struct tm boundary = local;
    boundary.tm_hour = 0;
    boundary.tm_min = 0;
    boundary.tm_sec = 0;
    // Midnight of the boundary day may have another daylight-saving state
    // than t; let the conversion find it.
    boundary.tm_isdst = -1;
    switch (mode) {
        case RotationMode::None: break;
        case RotationMode::Daily: boundary.tm_mday += 1; break;
        case RotationMode::Weekly: boundary.tm_mday += 7 - boundary.tm_wday; break;
        case RotationMode::Monthly:
            boundary.tm_mday = 1;
            boundary.tm_mon += 1;
            break;
    }
    nextRotation = std::mktime(&boundary);
}

void EventLog::WriteLine(const char* format, va_list args) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    time_t now = clock->Now();
    // Opening writes its banner through this function; it must happen
    // before the line buffer is filled.
    if (file == nullptr && !Open()) return;
    int stampLength = FormatLogStamp(lineBuffer, sizeof lineBuffer, now);
    int length = stampLength;
    lineBuffer[length++] = ' ';
    // The text may fill everything up to the CR LF; the formatter's
    // terminating zero goes where the CR goes afterwards.
    const int bound = static_cast<int>(sizeof lineBuffer) - 3 - stampLength;
    length += FormatLogText(lineBuffer + length, bound, format, args);
    if (lineBuffer[length - 1] != '\n') {
        lineBuffer[length++] = '\r';
        lineBuffer[length++] = '\n';
    }
    std::fwrite(lineBuffer, 1, length, file);
    std::fflush(file);
}

void EventLog::WriteRaw(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (file == nullptr && !Open()) return;
    if (length > 0) std::fwrite(data, 1, length, file);
    std::fflush(file);
}

bool EventLog::Maintain() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A file removed under the open stream (its directory deleted, or the
    // file moved away by hand) would swallow every later line: start a new
    // one where the path points, as soon as that can be made.
    std::error_code error;
    if (file != nullptr && !std::filesystem::exists(path, error) && !error) {
        std::fclose(file);
        file = nullptr;
        Open();
    }
    if (mode == RotationMode::None && sizeLimit <= 0) return false;
    time_t now = clock->Now();
    if (mode != RotationMode::None && now >= nextRotation) {
        if (file != nullptr) {
            LogText(this, 6, "----- %s %s Log file rotating ---", "", "");
            std::fclose(file);
            file = nullptr;
        }
        ComputeRotation(now);
        Open();  // a failure is retried by the next line
        return true;
    }
    if (sizeLimit > 0) {
        if (file == nullptr) Open();
        if (file != nullptr && std::ftell(file) >= sizeLimit) {
            LogText(this, 6, "----- %s %s Log file too large ---", "", "");
            std::fclose(file);
            file = nullptr;
            std::string old = OldName(path);
            std::remove(old.c_str());
            if (std::rename(path.c_str(), old.c_str()) == 0) {
                Open();
            } else {
                // Keep logging into the oversized file; the next tick tries again.
                file = OpenForAppend(path);
            }
            return true;
        }
    }
    return false;
}
