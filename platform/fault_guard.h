#pragma once
// Calls into code the server does not trust (extension modules) run under a
// guard: a C++ exception that escapes the call, and a processor fault
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE) that the call raises on this thread,
// both come back to the guard point as a result instead of ending the
// process. A fault outside every guard stays fatal.
//
// After a fault the guarded code is abandoned where it stood: its
// destructors do not run, and locks it held stay held.
#include <exception>

namespace platform {

struct GuardOutcome {
    bool returned = false;         // the call returned normally
    std::exception_ptr exception;  // set when a C++ exception escaped it
    int signal = 0;                // set when it faulted: the signal number
};

// Raised by callers that pass a fault on as an exception.
struct ProcessorFault {
    int signal = 0;
};

// Runs fn(arg) under the guard. Guards nest: a fault goes to the innermost.
GuardOutcome RunGuarded(void (*fn)(void*), void* arg);

// The same for any callable, e.g. a lambda.
template <typename Callable>
GuardOutcome Guard(Callable&& callable) {
    auto call = [&callable] { callable(); };
    using Call = decltype(call);
    return RunGuarded([](void* p) { (*static_cast<Call*>(p))(); }, &call);
}

}  // namespace platform
