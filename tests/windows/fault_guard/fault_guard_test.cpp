// The fault guard around calls into extension modules built with mingw, as
// the server loads them: an access violation, an illegal instruction, a
// division by zero and stack overflows (twice on one thread, and on a
// second thread) come back as their exception codes, a C++ exception
// thrown in the module comes back as itself, and the thread goes on.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "sdk/httpext.h"
#include "platform/module.h"
#include "support/win32_test_support.h"

namespace {

using win32_test::Fixture;

class Module {
public:
    explicit Module(const std::string& name) : handle(platform::ModuleLoad(Fixture(name))) {}
    ~Module() { platform::ModuleFree(handle); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    template <typename Function>
    Function Find(const char* name) {
        return reinterpret_cast<Function>(platform::ModuleFind(handle, name));
    }
    void* handle;
};

using HttpExtensionProcFunction = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);
using GetExtensionVersionFunction = BOOL(WINAPI*)(HSE_VERSION_INFO*);

// The request an extension sees, far enough for the fault and throw
// examples to reach their faults before any callback.
struct Request {
    explicit Request(const char* query) {
        std::memset(&block, 0, sizeof block);
        block.cbSize = sizeof block;
        block.lpszMethod = const_cast<char*>("GET");
        block.lpszQueryString = const_cast<char*>(query);
    }
    EXTENSION_CONTROL_BLOCK block;
};

void ExpectFault(const platform::GuardOutcome& outcome, DWORD code) {
    EXPECT_FALSE(outcome.returned);
    EXPECT_FALSE(outcome.exception);
    EXPECT_TRUE(outcome.faulted);
    EXPECT_EQ(outcome.fault, code);
}

TEST(WindowsFaultGuard, AnExtensionsFaultsComeBackAsTheirCodes) {
    Module fault("fault.dll");
    ASSERT_NE(fault.handle, nullptr) << platform::ModuleLoadErrorText();
    auto proc = fault.Find<HttpExtensionProcFunction>("HttpExtensionProc");
    ASSERT_NE(proc, nullptr);
    for (int round = 0; round < 2; ++round) {
        Request before("before");
        ExpectFault(platform::Guard([&] { proc(&before.block); }), EXCEPTION_ACCESS_VIOLATION);
        Request trap("trap");
        ExpectFault(platform::Guard([&] { proc(&trap.block); }), EXCEPTION_ILLEGAL_INSTRUCTION);
    }
    // GetExtensionVersion of the same module, guarded as the registry calls it.
    SetEnvironmentVariableW(L"KORVANE_FAULT_IN_VERSION", L"1");
    _putenv("KORVANE_FAULT_IN_VERSION=1");
    auto version = fault.Find<GetExtensionVersionFunction>("GetExtensionVersion");
    ASSERT_NE(version, nullptr);
    HSE_VERSION_INFO info;
    ExpectFault(platform::Guard([&] { version(&info); }), EXCEPTION_ACCESS_VIOLATION);
    _putenv("KORVANE_FAULT_IN_VERSION=");
    SetEnvironmentVariableW(L"KORVANE_FAULT_IN_VERSION", nullptr);
}

TEST(WindowsFaultGuard, DivisionByZeroAndStackOverflowsComeBackAgainAndAgain) {
    Module faults("fault_module.dll");
    ASSERT_NE(faults.handle, nullptr) << platform::ModuleLoadErrorText();
    auto divide = faults.Find<int (*)()>("DivideByZero");
    auto overflow = faults.Find<int (*)()>("OverflowStack");
    auto add = faults.Find<int (*)(int, int)>("Add");
    ASSERT_NE(divide, nullptr);
    ASSERT_NE(overflow, nullptr);
    ASSERT_NE(add, nullptr);
    auto round = [&] {
        ExpectFault(platform::Guard([&] { divide(); }), EXCEPTION_INT_DIVIDE_BY_ZERO);
        // The second overflow on a thread is caught only when the first
        // one's guard page was put back.
        ExpectFault(platform::Guard([&] { overflow(); }), EXCEPTION_STACK_OVERFLOW);
        ExpectFault(platform::Guard([&] { overflow(); }), EXCEPTION_STACK_OVERFLOW);
        int sum = 0;
        platform::GuardOutcome normal = platform::Guard([&] { sum = add(40, 2); });
        EXPECT_TRUE(normal.returned);
        EXPECT_FALSE(normal.faulted);
        EXPECT_EQ(sum, 42);
    };
    round();
    std::thread other(round);
    other.join();
    round();
}

TEST(WindowsFaultGuard, AnExceptionThrownInAModuleComesBackAsItself) {
    Module thrower("throw.dll");
    ASSERT_NE(thrower.handle, nullptr) << platform::ModuleLoadErrorText();
    auto proc = thrower.Find<HttpExtensionProcFunction>("HttpExtensionProc");
    ASSERT_NE(proc, nullptr);
    Request before("before");
    platform::GuardOutcome outcome = platform::Guard([&] { proc(&before.block); });
    EXPECT_FALSE(outcome.returned);
    EXPECT_FALSE(outcome.faulted);
    ASSERT_TRUE(outcome.exception);
    try {
        std::rethrow_exception(outcome.exception);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "before writing");
    } catch (...) {
        ADD_FAILURE() << "another exception";
    }
    Request number("int");
    outcome = platform::Guard([&] { proc(&number.block); });
    ASSERT_TRUE(outcome.exception);
    EXPECT_THROW(std::rethrow_exception(outcome.exception), int);
}

TEST(WindowsFaultGuard, ARaisedExceptionOfCodeZeroIsAFaultToo) {
    platform::GuardOutcome outcome = platform::Guard([] { RaiseException(0, 0, 0, nullptr); });
    ExpectFault(outcome, 0);
    platform::GuardOutcome inner;
    platform::GuardOutcome outer = platform::Guard([&] {
        inner = platform::Guard([] { RaiseException(0xE0001234, 0, 0, nullptr); });
    });
    ExpectFault(inner, 0xE0001234);
    EXPECT_TRUE(outer.returned) << "a fault goes to the innermost guard";
}

}  // namespace
