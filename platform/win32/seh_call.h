#pragma once
/* The core of the fault guard on Windows: one call under a structured
 * exception handler. It is C built by clang, because g++ has no
 * __try/__except; the fault guard (C++) calls it inside its catch (...).
 *
 * No Windows header here: the guard's header stays free of <windows.h>. */
#ifdef __cplusplus
extern "C" {
#endif

/* Calls fn(arg) and returns 1 when it returns.
 *
 * Returns 0 when a structured exception that fn did not handle itself ended
 * it (an access violation, a division by zero, an illegal instruction, a
 * stack overflow, RaiseException, ...): *code is the exception code, fn's
 * frames are abandoned where they stood (no destructor of theirs runs), and
 * after a stack overflow the stack's guard page is back in place, so the
 * next overflow on this thread is caught as well.
 *
 * A C++ exception of code built with GCC is not caught here: it passes on
 * to the caller's catch, with the destructors of fn's frames run as usual.
 * Calls nest; an exception goes to the innermost. */
int KorvaneSehCall(void (*fn)(void*), void* arg, unsigned long* code);

#ifdef __cplusplus
}
#endif
