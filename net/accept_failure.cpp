/*
 * An atomic flag and counter carry a shortage from its failing accepts to the accept that ends it.
 */
#include "net/accept_failure.h"

#include <atomic>
#include <cstdint>

#include "log/log.h"
#include "platform/error_codes.h"

namespace {

std::atomic<bool> shortage{false};
std::atomic<uint32_t> refused{0};

}  // namespace

void LogAcceptFailure(LogSink* log, int error) {
    if (error == platform::kSocketTooManyOpen || error == platform::kSocketNoBufferSpace) {
        refused.fetch_add(1, std::memory_order_relaxed);
        // Of several callers failing together, only the one that finds false here goes on to log.
        if (shortage.exchange(true)) return;
    }
    LogMessage(log, 4, kMsgAcceptError, error);
}

void NoteAcceptSuccess(LogSink* log) {
    // One load for every connection; the rest only once per episode.
    if (!shortage.load(std::memory_order_relaxed) || !shortage.exchange(false)) return;
    // The arguments are evaluated before the level test, so the count restarts at 0 even when no
    // line is written.
    LogText(log, 4, "Accepting connections again; %u accepts failed for lack of descriptors or memory.",
            refused.exchange(0));
}
