#include "net/client_pace.h"

void ClientPace::Start(int windowMs, int64_t quotaBytes) {
    window = windowMs > 0 ? std::chrono::milliseconds(windowMs) : Duration::zero();
    used = Duration::zero();
    quota = quotaBytes > 0 ? quotaBytes : 0;
    moved = 0;
}

int ClientPace::LeftMs() const {
    if (used >= window) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(window - used);
    return static_cast<int>(left.count());
}

void ClientPace::Charge(Duration spent, int64_t bytes) {
    if (!Bounded()) return;
    used += spent;
    if (quota == 0) return;
    moved += bytes;
    // The quota starts the window again; what went beyond it earns nothing,
    // so a burst cannot buy a long silence afterwards.
    if (moved >= quota) {
        used = Duration::zero();
        moved = 0;
    }
}
