#pragma once
// Failure injection, in builds with tests only (KORVANE_FAILURE_INJECTION;
// never in a release or package build): a test makes the n-th call of one
// of the layer's operations from now fail as the system would, with the
// code it names as the thread's last error, so the branches that only a
// rare fault reaches can be tested. The twins ask FailureDue first thing in
// each such operation; without the option it is a constant false and the
// test calls do not exist.

namespace platform {

// The operations that can be made to fail.
enum class FailurePoint {
    PipeCreate,      // creates no pipe
    FileWriteAll,    // writes nothing
    FileRead,        // reads nothing
    SocketSendFile,  // sends nothing
};

#if defined(KORVANE_FAILURE_INJECTION)

// The nth call of point from now on (1: the next one) fails with code;
// the point then works again. Arming a point again replaces what it held.
void FailureArm(FailurePoint point, int nth, int code);
// Every point works again.
void FailuresDisarm();
// Whether an armed failure of point has not happened yet.
bool FailureArmed(FailurePoint point);
// For the twins: true when this call of point is the one to fail; the
// thread's last error then holds the armed code.
bool FailureDue(FailurePoint point);

#else

constexpr bool FailureDue(FailurePoint) { return false; }

#endif

}  // namespace platform
