#pragma once
// How long a connection may wait on its client in one phase of its life.
// A phase has a window of waiting time; with a quota, the window starts
// again each time the client has moved that many more bytes, so a client
// that keeps a minimum rate goes on and one that falls below it runs out.
// Without a quota the window is all the phase gets (the request head, the
// final drain). Only the time spent in calls on the socket is charged,
// never the time the server itself takes between them (a program, an
// extension). Pure bookkeeping: the connection charges it and asks it.
#include <chrono>
#include <cstdint>

class ClientPace {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Unbounded until Start.
    ClientPace() = default;

    // A new phase: windowMs of waiting (0: unbounded), renewed for every
    // quotaBytes moved (0: never renewed).
    void Start(int windowMs, int64_t quotaBytes);
    bool Bounded() const { return window > Duration::zero(); }
    // True when the window renews with progress: a minimum rate, not a
    // bound in all.
    bool ByRate() const { return Bounded() && quota > 0; }
    // Milliseconds left of the window, rounded up; 0 once it has run out.
    // Meaningful only when Bounded.
    int LeftMs() const;
    // One call on the socket: the time it took and the bytes it moved.
    void Charge(Duration spent, int64_t bytes);

private:
    Duration window{};
    Duration used{};
    int64_t quota = 0;
    int64_t moved = 0;  // since the window last started
};
