#pragma once
// Calls into code the server does not trust (extension modules) run under a
// guard: a C++ exception that escapes the call, and a processor fault that
// the call raises on this thread (POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE;
// Windows: a structured exception the code does not handle itself, such as
// an access violation, a division by zero or a stack overflow), both come
// back to the guard point as a result instead of ending the process. A
// fault outside every guard stays fatal.
//
// After a fault the guarded code is abandoned where it stood: its
// destructors do not run, and locks it held stay held.
#include <cstdint>
#include <exception>

namespace platform {

struct GuardOutcome {
    bool returned = false;         // the call returned normally
    std::exception_ptr exception;  // set when a C++ exception escaped it
    bool faulted = false;          // set when a processor fault ended it
    uint32_t fault = 0;            // then the fault's code: the signal number on
                                   // POSIX, the exception code on Windows
};

// Raised by callers that pass a fault on as an exception.
struct ProcessorFault {
    uint32_t fault = 0;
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
