// The core of the fault guard on Windows, under Wine: each kind of fault
// comes back as its exception code, a stack overflow is caught again and
// again on one thread, a thread stays usable after many faults, and a C++
// exception passes through to the caller's catch.
#include "platform/win32/seh_call.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    int returned = -1;
    unsigned long code = 0xFEEDFACE;  // left alone unless a fault is reported
};

Outcome Call(void (*fn)(void*), void* arg = nullptr) {
    Outcome outcome;
    outcome.returned = KorvaneSehCall(fn, arg, &outcome.code);
    return outcome;
}

// Read through volatiles, so the compiler can neither see nor fold the faults.
volatile int zero = 0;
volatile int hundred = 100;
int* volatile nowhere = reinterpret_cast<int*>(8);

void WriteNowhere(void*) { *nowhere = 1; }
void DivideByZero(void* result) { *static_cast<int*>(result) = hundred / zero; }
void IllegalInstruction(void*) { __builtin_trap(); }
void Breakpoint(void*) { __debugbreak(); }

// Not a tail call (the frame is used after it returns), so it really
// recurses; the limit is never reached, only the compiler cannot know that.
volatile int depthLimit = 1 << 30;
int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == depthLimit) return 0;
    return Recurse(depth + 1) + frame[0];
}
void OverflowStack(void* result) { *static_cast<int*>(result) = Recurse(0); }

void Raise(void* code) { RaiseException(*static_cast<DWORD*>(code), 0, 0, nullptr); }

void Store42(void* target) { *static_cast<int*>(target) = 42; }

void ExpectReturns() {
    int value = 0;
    Outcome outcome = Call(Store42, &value);
    EXPECT_EQ(outcome.returned, 1);
    EXPECT_EQ(outcome.code, 0xFEEDFACEul);
    EXPECT_EQ(value, 42);
}

void ExpectFault(void (*fn)(void*), unsigned long code) {
    int scratch = 0;
    Outcome outcome = Call(fn, &scratch);
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.code, code);
}

TEST(SehCall, ReturnsOneAndLeavesTheCodeAloneWhenTheCallReturns) { ExpectReturns(); }

TEST(SehCall, ReportsTheCodeOfEachKindOfFault) {
    struct Case {
        const char* what;
        void (*fn)(void*);
        unsigned long code;
    } cases[] = {
        {"access violation", WriteNowhere, EXCEPTION_ACCESS_VIOLATION},
        {"integer division by zero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"illegal instruction", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION},
        {"breakpoint", Breakpoint, EXCEPTION_BREAKPOINT},
        {"stack overflow", OverflowStack, EXCEPTION_STACK_OVERFLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFault(c.fn, c.code);
    }
    ExpectReturns();
}

TEST(SehCall, ReportsRaisedExceptionsWithTheirCodes) {
    // 0: the return value, not the code, says that it faulted.
    // 0xE06D7363: a C++ exception of another compiler, which no catch of ours understands.
    for (DWORD code : {DWORD{0xE0001234}, DWORD{0}, DWORD{0xE06D7363}}) {
        SCOPED_TRACE(code);
        Outcome outcome = Call(Raise, &code);
        EXPECT_EQ(outcome.returned, 0);
        EXPECT_EQ(outcome.code, code);
    }
}

TEST(SehCall, CatchesAStackOverflowAgainAndAgainOnOneThread) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ExpectFault(OverflowStack, EXCEPTION_STACK_OVERFLOW);
    }
    ExpectReturns();
}

TEST(SehCall, CatchesStackOverflowsOnAWorkerThread) {
    // Extensions run on the worker threads, which std::thread makes.
    std::vector<Outcome> outcomes;
    int value = 0;
    std::thread worker([&] {
        int scratch = 0;
        outcomes.push_back(Call(OverflowStack, &scratch));
        outcomes.push_back(Call(OverflowStack, &scratch));
        outcomes.push_back(Call(Store42, &value));
    });
    worker.join();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].returned, 0);
    EXPECT_EQ(outcomes[0].code, static_cast<unsigned long>(EXCEPTION_STACK_OVERFLOW));
    EXPECT_EQ(outcomes[1].returned, 0);
    EXPECT_EQ(outcomes[1].code, static_cast<unsigned long>(EXCEPTION_STACK_OVERFLOW));
    EXPECT_EQ(outcomes[2].returned, 1);
    EXPECT_EQ(value, 42);
}

TEST(SehCall, TheThreadStaysUsableAfterAThousandFaults) {
    void (*const faults[])(void*) = {WriteNowhere, DivideByZero, IllegalInstruction};
    const unsigned long codes[] = {EXCEPTION_ACCESS_VIOLATION, EXCEPTION_INT_DIVIDE_BY_ZERO,
                                   EXCEPTION_ILLEGAL_INSTRUCTION};
    int wrong = 0;
    for (int i = 0; i < 1000; ++i) {
        int scratch = 0;
        Outcome outcome = Call(faults[i % 3], &scratch);
        if (outcome.returned != 0 || outcome.code != codes[i % 3]) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    ExpectReturns();
}

struct SetOnDestruction {
    bool* flag;
    ~SetOnDestruction() { *flag = true; }
};

struct ThrowContext {
    bool destroyed = false;
};

void ThrowRuntimeError(void* context) {
    SetOnDestruction guard{&static_cast<ThrowContext*>(context)->destroyed};
    throw std::runtime_error("thrown by the called code");
}

void ThrowInt(void*) { throw 404; }

TEST(SehCall, LetsACxxExceptionThroughToTheCallersCatch) {
    ThrowContext context;
    std::string caught;
    try {
        Call(ThrowRuntimeError, &context);
        caught = "nothing";
    } catch (const std::runtime_error& error) {
        caught = error.what();
    }
    EXPECT_EQ(caught, "thrown by the called code");
    // The called code's frames were unwound the C++ way.
    EXPECT_TRUE(context.destroyed);

    int thrown = 0;
    try {
        Call(ThrowInt);
    } catch (...) {
        try {
            throw;
        } catch (int value) {
            thrown = value;
        }
    }
    EXPECT_EQ(thrown, 404);
    ExpectReturns();
}

struct CatchAllContext {
    bool caughtByCatchAll = false;
    bool destroyed = false;
};

void FaultInsideCatchAll(void* context) {
    auto* c = static_cast<CatchAllContext*>(context);
    try {
        SetOnDestruction guard{&c->destroyed};
        WriteNowhere(nullptr);
    } catch (...) {
        c->caughtByCatchAll = true;
    }
}

TEST(SehCall, AFaultPassesCatchAllOfTheCalledCodeAndAbandonsItsFrames) {
    // g++'s catch (...) does not see structured exceptions, so a fault in an
    // extension always reaches the guard, and the server's own catch (...)
    // cannot swallow one either.
    CatchAllContext context;
    Outcome outcome = Call(FaultInsideCatchAll, &context);
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.code, static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(context.caughtByCatchAll);
    EXPECT_FALSE(context.destroyed);
}

void InnerFaultThenReturn(void* result) {
    Outcome inner = Call(WriteNowhere);
    *static_cast<Outcome*>(result) = inner;
}

TEST(SehCall, NestedCallsReportToTheInnermost) {
    Outcome inner;
    Outcome outer = Call(InnerFaultThenReturn, &inner);
    EXPECT_EQ(outer.returned, 1);
    EXPECT_EQ(inner.returned, 0);
    EXPECT_EQ(inner.code, static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION));
}

}  // namespace
