// The fault guard: exceptions and processor faults inside a guarded call come
// back to the guard point; outside a guard a fault still ends the process.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Read through a volatile so the compiler cannot prove anything about it.
volatile uintptr_t badAddress = 8;

void WriteBadAddress() { *reinterpret_cast<volatile int*>(badAddress) = 1; }

// A page of a file that was truncated to nothing: touching it raises SIGBUS.
void TouchTruncatedMapping() {
    char path[] = "/tmp/korvane-guard-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(page, MAP_FAILED);
    volatile char value = *static_cast<volatile char*>(page);
    (void)value;
    munmap(page, 4096);
}

void ExecuteTrap() { __builtin_trap(); }

bool DivideByZeroAvailable() {
#if defined(__x86_64__) || defined(__i386__)
    return true;
#else
    return false;
#endif
}

void DivideByZero() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor's own division, which the sanitizers do not look at.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx", "cc");
#endif
}

// Recurses until the stack is gone; the handler then needs its own stack.
volatile int recursionLimit = -1;  // never reached: the stack ends first

int Recurse(int depth) {
    if (depth == recursionLimit) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

struct FaultCase {
    const char* name;
    void (*cause)();
    int signal;
};

// The guard's code of a fault raised as a signal.
uint32_t FaultOf(int signal) { return static_cast<uint32_t>(signal); }

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class GuardedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(GuardedFault, ComesBackWithItsSignalAndTheGuardWorksAgain) {
    const FaultCase& fault = GetParam();
    if (fault.signal == SIGFPE && !DivideByZeroAvailable()) GTEST_SKIP() << "no trapping division here";
    bool reachedAfterFault = false;
    platform::GuardOutcome outcome = platform::Guard([&] {
        fault.cause();
        reachedAfterFault = true;
    });
    EXPECT_FALSE(outcome.returned);
    EXPECT_FALSE(outcome.exception);
    EXPECT_TRUE(outcome.faulted);
    EXPECT_EQ(outcome.fault, FaultOf(fault.signal));
    EXPECT_FALSE(reachedAfterFault);

    // The signal is unblocked again and the handler still installed.
    platform::GuardOutcome again = platform::Guard([&] { fault.cause(); });
    EXPECT_EQ(again.fault, FaultOf(fault.signal));
    platform::GuardOutcome clean = platform::Guard([] {});
    EXPECT_TRUE(clean.returned);
    EXPECT_FALSE(clean.faulted);
    EXPECT_EQ(clean.fault, 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardedFault,
                         testing::Values(FaultCase{"segv", WriteBadAddress, SIGSEGV},
                                         FaultCase{"bus", [] { TouchTruncatedMapping(); }, SIGBUS},
                                         FaultCase{"ill", ExecuteTrap, SIGILL},
                                         FaultCase{"fpe", DivideByZero, SIGFPE}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(FaultGuard, ANormalCallReturnsWithItsEffects) {
    int value = 0;
    platform::GuardOutcome outcome = platform::Guard([&] { value = 42; });
    EXPECT_TRUE(outcome.returned);
    EXPECT_FALSE(outcome.exception);
    EXPECT_FALSE(outcome.faulted);
    EXPECT_EQ(outcome.fault, 0u);
    EXPECT_EQ(value, 42);
}

TEST(FaultGuard, AnExceptionComesBackAsItWasThrown) {
    platform::GuardOutcome outcome = platform::Guard([] { throw std::runtime_error("from the extension"); });
    EXPECT_FALSE(outcome.returned);
    EXPECT_FALSE(outcome.faulted);
    EXPECT_EQ(outcome.fault, 0u);
    ASSERT_TRUE(outcome.exception);
    try {
        std::rethrow_exception(outcome.exception);
        FAIL() << "rethrow did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "from the extension");
    }

    platform::GuardOutcome number = platform::Guard([] { throw 404; });
    ASSERT_TRUE(number.exception);
    EXPECT_THROW(std::rethrow_exception(number.exception), int);
}

TEST(FaultGuard, AStackOverflowComesBack) {
    platform::GuardOutcome outcome = platform::Guard([] { Recurse(0); });
    EXPECT_FALSE(outcome.returned);
    EXPECT_TRUE(outcome.faulted);
    EXPECT_EQ(outcome.fault, FaultOf(SIGSEGV));
}

TEST(FaultGuard, AFaultGoesToTheInnermostGuard) {
    platform::GuardOutcome inner;
    bool outerContinued = false;
    platform::GuardOutcome outer = platform::Guard([&] {
        inner = platform::Guard(WriteBadAddress);
        outerContinued = true;
    });
    EXPECT_EQ(inner.fault, FaultOf(SIGSEGV));
    EXPECT_TRUE(outerContinued);
    EXPECT_TRUE(outer.returned);

    // After the inner guard has ended, a fault goes to the outer one.
    platform::GuardOutcome second = platform::Guard([&] {
        platform::Guard([] {});
        WriteBadAddress();
    });
    EXPECT_EQ(second.fault, FaultOf(SIGSEGV));
}

TEST(FaultGuard, ThousandsOfFaultsOnTwoThreadsEachComeBack) {
    constexpr int kFaultsPerThread = 1000;
    std::atomic<int> caught[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFaultsPerThread; ++i) {
                platform::GuardOutcome outcome = platform::Guard(WriteBadAddress);
                if (outcome.faulted && outcome.fault == FaultOf(SIGSEGV) && !outcome.returned) caught[t]++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(caught[0].load(), kFaultsPerThread);
    EXPECT_EQ(caught[1].load(), kFaultsPerThread);
}

// A fault outside every guard ends the process as it would without the
// guard (under AddressSanitizer its report ends it with a failure status).
TEST(FaultGuardDeathTest, AFaultOutsideAGuardStaysFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto faultAfterAGuard = [] {
        platform::Guard([] {});  // the handlers are installed now
        WriteBadAddress();
    };
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(faultAfterAGuard(), "");
#else
    EXPECT_EXIT(faultAfterAGuard(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

// A SIGSEGV sent with raise is no fault of the guarded code: it is not
// swallowed by the guard.
TEST(FaultGuardDeathTest, ASentSignalInsideAGuardIsNotCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto raiseInGuard = [] { platform::Guard([] { raise(SIGSEGV); }); };
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(raiseInGuard(), "");
#else
    EXPECT_EXIT(raiseInGuard(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
