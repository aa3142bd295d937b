#include "platform/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Room for the handler, also when a sanitizer's runtime runs on it first.
constexpr size_t kAltStackSize = 64 * 1024;

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
    volatile sig_atomic_t signal;
};

thread_local GuardFrame* innermostFrame = nullptr;

// Each thread that enters a guard gets its own alternate signal stack, so a
// fault caused by running out of stack can still be handled. It is released
// when the thread ends.
class AltStack {
public:
    void EnsureInstalled() {
        if (memory != nullptr) return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            return;  // someone (a sanitizer runtime) already gave this thread one
        }
        memory = std::malloc(kAltStackSize);
        if (memory == nullptr) return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = kAltStackSize;
        stack.ss_flags = 0;
        if (sigaltstack(&stack, nullptr) != 0) {
            std::free(memory);
            memory = nullptr;
        }
    }
    ~AltStack() {
        if (memory == nullptr) return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        std::free(memory);
    }

private:
    void* memory = nullptr;
};

thread_local AltStack altStack;

struct sigaction previousActions[sizeof kGuardedSignals / sizeof kGuardedSignals[0]];

int SignalSlot(int signal) {
    for (size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i) {
        if (kGuardedSignals[i] == signal) return static_cast<int>(i);
    }
    return -1;
}

void OnFault(int signal, siginfo_t* info, void*) {
    GuardFrame* frame = innermostFrame;
    // Only a fault the processor raised on this thread counts; a signal sent
    // with kill or raise (si_code <= 0) is not the guarded code's fault.
    if (frame != nullptr && info != nullptr && info->si_code > 0) {
        frame->signal = signal;
        siglongjmp(frame->jump, 1);
    }
    // Outside a guard: put back what was there before (the default action,
    // or a sanitizer's reporter) and let the fault happen again under it.
    int slot = SignalSlot(signal);
    if (slot >= 0) {
        sigaction(signal, &previousActions[slot], nullptr);
    } else {
        ::signal(signal, SIG_DFL);
    }
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);  // delivered when this handler returns
    }
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i) {
            struct sigaction action {};
            action.sa_sigaction = OnFault;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(kGuardedSignals[i], &action, &previousActions[i]);
        }
    });
}

// Kept apart from the frame that calls sigsetjmp, so nothing that frame
// holds changes between the jump point and a jump back.
__attribute__((noinline)) void CallCatching(void (*fn)(void*), void* arg, std::exception_ptr* exception) {
    try {
        fn(arg);
    } catch (...) {
        *exception = std::current_exception();
    }
}

}  // namespace

GuardOutcome RunGuarded(void (*fn)(void*), void* arg) {
    InstallHandlers();
    altStack.EnsureInstalled();

    GuardOutcome outcome;
    GuardFrame frame;
    frame.outer = innermostFrame;
    frame.signal = 0;
    // The mask is not saved with the jump point (that would cost a system
    // call for every guarded call); after a fault only the fault's signal,
    // blocked while its handler ran, differs from the mask of this point,
    // and it is unblocked again below.
    if (sigsetjmp(frame.jump, 0) == 0) {
        innermostFrame = &frame;
        CallCatching(fn, arg, &outcome.exception);
        innermostFrame = frame.outer;
        outcome.returned = !outcome.exception;
        return outcome;
    }
    innermostFrame = frame.outer;
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, frame.signal);
    pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
    GuardOutcome faulted;
    faulted.faulted = true;
    faulted.fault = static_cast<uint32_t>(frame.signal);
    return faulted;
}

}  // namespace platform
