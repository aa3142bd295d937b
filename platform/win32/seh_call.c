#include "platform/win32/seh_call.h"

#include <malloc.h>
#include <windows.h>

/* GCC's unwinder throws a C++ exception as a structured exception with one
 * of these codes (its type in bits 24-25 of "GCC" with the customer bit).
 * They must reach the C++ handlers above this frame. */
static int IsGccCxxException(DWORD code) {
    return code == 0x20474343 || code == 0x21474343 || code == 0x22474343;
}

static int Filter(DWORD code, unsigned long* caught) {
    if (IsGccCxxException(code)) return EXCEPTION_CONTINUE_SEARCH;
    *caught = code;
    return EXCEPTION_EXECUTE_HANDLER;
}

int KorvaneSehCall(void (*fn)(void*), void* arg, unsigned long* code) {
    unsigned long caught = 0;
    __try {
        fn(arg);
        return 1;
    } __except (Filter(GetExceptionCode(), &caught)) {
        /* The overflow used up the guard page below the stack; only once the
         * stack has unwound (here) can it be put back. */
        if (caught == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
        *code = caught;
        return 0;
    }
}
