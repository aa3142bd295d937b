// The fault guard on Windows: the call runs inside a structured exception
// handler (seh_call.c, built by clang), which reports a fault the guarded
// code did not handle itself and lets GCC's C++ exceptions through to the
// catch here.
#include "platform/fault_guard.h"

#include "platform/win32/seh_call.h"

namespace platform {

GuardOutcome RunGuarded(void (*fn)(void*), void* arg) {
    GuardOutcome outcome;
    unsigned long code = 0;
    try {
        if (KorvaneSehCall(fn, arg, &code)) {
            outcome.returned = true;
        } else {
            // The code itself may be 0 (RaiseException(0) is a fault too).
            outcome.faulted = true;
            outcome.fault = static_cast<uint32_t>(code);
        }
    } catch (...) {
        outcome.exception = std::current_exception();
    }
    return outcome;
}

}  // namespace platform
