/*
 * Gathers log text in a growing heap buffer and hands it to the target sink in one block.
 * WriteLine and WriteRaw reserve room, append and advance the used count; at log level 1 they
 * flush at once. The destructor flushes too, so a target must outlive this object. The writers
 * call Flush with the lock held, which is why the lock is recursive.
 */
#include "log/connection_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/classic_time.h"
#include "log/log.h"

namespace {

constexpr int kGrowthStep = 4096;
constexpr int kMaxText = 766;  // bytes of text in one line

}  // namespace

ConnectionLog::ConnectionLog(LogSink* target, Clock* clock) : target(target), clock(clock) {}

ConnectionLog::~ConnectionLog() {
    Flush();
}

void ConnectionLog::SetPrefix(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (text == nullptr || text[0] == '\0') {
        prefix[0] = '\0';
        prefixLength = 0;
        return;
    }
    // "[%s] ", cut to fit: made for every connection, so without printf.
    const size_t room = sizeof prefix - 1;
    // A text that fills the room loses its tail, and the closing bracket and space are left out as
    // well.
    size_t length = 0;
    prefix[length++] = '[';
    for (const char* c = text; *c != '\0' && length < room; ++c) prefix[length++] = *c;
    if (length < room) prefix[length++] = ']';
    if (length < room) prefix[length++] = ' ';
    prefix[length] = '\0';
    prefixLength = static_cast<int>(length);
}

// Expects the lock to be held. Capacity grows in whole steps: 4000 bytes used and 200 more need
// 4200, so 4096 becomes 8192. On failure the old buffer and its text stay intact.
bool ConnectionLog::Reserve(int extra) {
    if (extra < 0) return false;
    int64_t needed = static_cast<int64_t>(used) + extra;
    if (needed <= capacity) return true;
    int64_t grown = capacity;
    while (grown < needed) grown += kGrowthStep;
    if (grown > INT32_MAX) return false;
    char* larger = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(grown)));
    if (larger == nullptr) return false;
    buffer = larger;
    capacity = static_cast<int>(grown);
    return true;
}

void ConnectionLog::WriteLine(const char* format, va_list args) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    char stamp[64];
    int stampLength = FormatLogStamp(stamp, sizeof stamp, clock->Now());
    // Reserves the longest possible line, including two bytes for the line end; without that room
    // the line is dropped.
    if (!Reserve(stampLength + 1 + prefixLength + kMaxText + 2)) return;
    char* line = buffer + used;
    int length = 0;
    std::memcpy(line, stamp, stampLength);
    length += stampLength;
    line[length++] = ' ';
    std::memcpy(line + length, prefix, prefixLength);
    length += prefixLength;
    length += FormatLogText(line + length, kMaxText, format, args);
    // A text that ends in its own newline gets no second one.
    if (line[length - 1] != '\n') {
        line[length++] = '\r';
        line[length++] = '\n';
    }
    used += length;
    if (processLogLevel == 1) Flush();
}

void ConnectionLog::WriteRaw(const char* data, int length) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (length <= 0 || !Reserve(length)) return;
    std::memcpy(buffer + used, data, length);
    used += length;
    if (processLogLevel == 1) Flush();
}

void ConnectionLog::Flush() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (buffer == nullptr) return;
    // Without a target the text is discarded, but the buffer is still freed and a later write
    // starts afresh.
    if (target != nullptr && used > 0) target->WriteRaw(buffer, used);
    std::free(buffer);
    buffer = nullptr;
    used = 0;
    capacity = 0;
}
