#include "log/access_log.h"

#include <cstdlib>
#include <filesystem>

#include "base/decimal_text.h"
#include "log/append_file.h"
#include "log/classic_time.h"
#include "log/log.h"
#include "platform/local_time.h"
#include "platform/log_file.h"
#include "platform/path.h"

namespace {

std::string CurrentName(const std::string& directory) {
    return platform::PathJoin(directory, "HTTP.LOG");
}

// The local offset east of UTC at that time, "+0100", "-0800", "+0530";
// daylight saving is part of the offset when in effect.
// Written as "%c%02ld%02ld" would write it, into out (room for 16).
void FormatZone(char* out, long east) {
    long magnitude = std::labs(east);
    *out++ = east < 0 ? '-' : '+';
    out = WriteDecimal(out, magnitude / 3600, 2);
    out = WriteDecimal(out, magnitude / 60 % 60, 2);
    *out = '\0';
}

}  // namespace

AccessLog::~AccessLog() { Close(); }

void AccessLog::Open(const std::string& directory) {
    std::lock_guard<std::shared_mutex> guard(lock);
    if (file != nullptr) std::fclose(file);
    std::error_code ignored;
    std::filesystem::create_directory(directory, ignored);  // only the last component
    path = CurrentName(directory);
    file = OpenForAppend(path);
}

void AccessLog::Close() {
    std::lock_guard<std::shared_mutex> guard(lock);
    if (file != nullptr) std::fclose(file);
    file = nullptr;
}

void AccessLog::Roll(const std::function<int64_t()>& limitBytes, const std::function<std::string()>& directory) {
    std::lock_guard<std::shared_mutex> guard(lock);
    if (file == nullptr) return;  // a log that could not be opened stays off
    // A file removed under the open stream (its directory deleted, or the
    // file moved away by hand) would swallow every later line: start it anew
    // once that can be done, keeping the old stream until then.
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) {
        if (FILE* reopened = OpenForAppend(path)) {
            std::fclose(file);
            file = reopened;
        }
        return;
    }
    const int64_t limit = limitBytes();
    // The lines went past the stream's buffer, so its position is asked of
    // the file's end.
    if (limit <= 0 || std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < limit) return;
    std::fclose(file);
    const std::string where = directory();
    const std::string current = CurrentName(where);
    const std::string old = platform::PathJoin(where, "HTTP.OLD");
    std::remove(old.c_str());
    std::rename(current.c_str(), old.c_str());
    // After a failed move this reopens the same file, and the next tick
    // tries again.
    path = current;
    file = OpenForAppend(current);
}

void AccessLog::Write(const AccessLogRecord& record) {
    // The line depends on the record alone, so it is made before the lock:
    // the lock then covers only the write, which the workers make side by
    // side and the roll-over waits for.
    const platform::ZonedTime local = platform::LocalTimeOf(record.requestTime);
    char date[64];
    int length = FormatClassicTime(date, sizeof date, "%d/%b/%Y:%H:%M:%S ", local.fields);
    FormatZone(date + length, local.eastOfUtcSeconds);  // the date takes 21 of the 64 bytes
    // What the client sent is escaped so that it can neither forge a line
    // or a field nor reach the reader's terminal: the user name stays one
    // field, the request line stays inside its quotes.
    std::string user = record.user.empty() ? "-" : EscapeUserField(record.user);
    std::string requestLine = EscapeRequestLine(record.requestLine);
    std::string line = record.clientAddress + " - " + user + " [" + date + "] \"" + requestLine + "\" " +
                       std::to_string(record.status) + " " + std::to_string(record.bytes) + "\r\n";

    std::shared_lock<std::shared_mutex> guard(lock);
    if (file == nullptr) return;
    platform::FileAppendBlock(file, line.data(), line.size());
}
