// Child processes on Windows: CreateProcessW with exactly three inheritable
// handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), a job object per program that
// holds everything it starts and ends it all at once (also when the server
// dies: the last handle of the job goes with it), and the stop of all
// programs, which ends every job and wakes every wait on a program.
#include "platform/process.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <type_traits>

#include "platform/error_codes.h"
#include "platform/failure_injection.h"
#include "platform/last_error.h"
#include "platform/win32/system_path.h"
#include "platform/win32/wide_text.h"

namespace platform {

static_assert(std::is_same_v<FileHandle, HANDLE>);
static_assert(kErrorBrokenPipe == ERROR_BROKEN_PIPE);
static_assert(kErrorOperationAborted == ERROR_OPERATION_ABORTED);

namespace {

// CreatePipe's buffer size.
constexpr DWORD kPipeBytes = 4096;
// The exit code of a program the server ended: all bits set.
constexpr UINT kTerminatedExitCode = 0xFFFFFFFF;

bool Fail(DWORD code) {
    ::SetLastError(code);
    return false;
}

int ReadFailure(DWORD code) {
    ::SetLastError(code);
    return -1;
}

void CloseQuietly(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = nullptr;
}

std::atomic<bool> programsStopped{false};
// Signalled while programs are stopped: a wait on a program wakes for it.
// Made with the process, so it is there before the first program.
const HANDLE stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The jobs of the programs started and not yet released, and the threads
// reading a program's pipe at this moment, for the stop to end and wake.
std::mutex liveLock;
std::set<HANDLE>& LiveJobs() {
    static std::set<HANDLE> jobs;
    return jobs;
}
std::set<HANDLE>& Readers() {
    static std::set<HANDLE> readers;
    return readers;
}

// This thread's handle with the right to cancel its reads; kept for the
// thread's life.
class ThreadHandle {
public:
    HANDLE Get() {
        if (handle == nullptr) handle = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
        return handle;
    }
    ~ThreadHandle() { CloseQuietly(handle); }

private:
    HANDLE handle = nullptr;
};
thread_local ThreadHandle currentThread;

// Marks the calling thread as reading a pipe, for as long as it lives.
class ReadingThread {
public:
    ReadingThread() : thread(currentThread.Get()) {
        if (thread == nullptr) return;
        std::lock_guard<std::mutex> guard(liveLock);
        Readers().insert(thread);
    }
    ~ReadingThread() {
        if (thread == nullptr) return;
        std::lock_guard<std::mutex> guard(liveLock);
        Readers().erase(thread);
    }
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;

private:
    HANDLE thread;
};

// The variable's value, or empty when it is unset.
std::wstring EnvironmentValue(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

// Appends argument as the C runtime (and CommandLineToArgvW) reads it back:
// in quotes, a quote in it escaped, and the backslashes before a quote or
// before the closing quote doubled. A plain word, as "/C", stays as it is.
void AppendArgument(std::wstring& line, const std::wstring& argument, bool alwaysQuoted) {
    if (!line.empty()) line.push_back(L' ');
    if (!alwaysQuoted && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

bool IsInterpreterSwitch(const std::wstring& argument) {
    return ::CompareStringOrdinal(argument.c_str(), -1, L"/C", -1, TRUE) == CSTR_EQUAL;
}

// The command interpreter does not follow the C runtime's rules: it expands
// %NAME% and !NAME! inside quotes, and once it has taken the quotes off,
// these characters chain, redirect or escape commands. An argument to its
// /C (the batch file, from the URL) must hold none of them.
bool SafeForInterpreter(const std::wstring& argument) {
    return argument.find_first_of(L"\"%!^&|<>()\r\n") == std::wstring::npos;
}

// The command line from the arguments; false (ERROR_INVALID_NAME) when one
// cannot be written so that it is read back unchanged.
bool CommandLineOf(const std::vector<std::string>& arguments, std::wstring& line) {
    std::vector<std::wstring> wide(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!SystemPath(arguments[i], wide[i])) return false;
    }
    // The program's own name ends at its closing quote: a quote inside it
    // would let the rest of it become arguments.
    if (wide[0].empty() || wide[0].find(L'"') != std::wstring::npos) return Fail(ERROR_INVALID_NAME);
    const bool interpreter = wide.size() >= 3 && IsInterpreterSwitch(wide[1]);
    for (size_t i = 0; i < wide.size(); ++i) {
        if (interpreter && i >= 2 && !SafeForInterpreter(wide[i])) return Fail(ERROR_INVALID_NAME);
        AppendArgument(line, wide[i], i == 0);
    }
    // The system's limit, closing NUL included.
    return line.size() < 32767 || Fail(ERROR_FILENAME_EXCED_RANGE);
}

// NAME=value\0...\0 as the UTF-16 block CreateProcessW takes. The values
// come from the request, which may hold bytes that are no UTF-8: those
// reach the program as U+FFFD rather than keep it from running.
std::wstring EnvironmentBlockOf(const std::string& block) {
    std::wstring wide = WideTextOf(block);
    // Closed by an empty string, also when the block comes without it.
    while (wide.size() < 2 || wide[wide.size() - 1] != L'\0' || wide[wide.size() - 2] != L'\0') {
        wide.push_back(L'\0');
    }
    return wide;
}

HANDLE OpenNullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE device = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                                  nullptr);
    return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

HANDLE InheritableCopy(HANDLE handle, DWORD access, DWORD options) {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &copy, access, TRUE, options)) return nullptr;
    return copy;
}

// The three handles the program gets, inheritable, and nothing else.
struct ChildHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    ~ChildHandles() {
        CloseQuietly(input);
        CloseQuietly(output);
        CloseQuietly(error);
    }
    bool Make(FileHandle stdinHandle, FileHandle stdoutHandle) {
        // Standard input only reads, whatever the file was opened for.
        input = stdinHandle == kInvalidFile ? OpenNullDevice(GENERIC_READ)
                                            : InheritableCopy(stdinHandle, FILE_GENERIC_READ, 0);
        if (input == nullptr) return false;
        output = InheritableCopy(stdoutHandle, 0, DUPLICATE_SAME_ACCESS);
        if (output == nullptr) return false;
        error = OpenNullDevice(GENERIC_WRITE);
        return error != nullptr;
    }
};

class AttributeList {
public:
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    AttributeList() = default;
    ~AttributeList() {
        if (ready) ::DeleteProcThreadAttributeList(Get());
    }
    // Only these handles are inherited, whatever else is inheritable in
    // the server at this moment (another worker's program's handles).
    bool Make(HANDLE* handles, size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size / sizeof(storage[0]) + 1);
        if (!::InitializeProcThreadAttributeList(Get(), 1, 0, &size)) return false;
        ready = true;
        return ::UpdateProcThreadAttribute(Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                           count * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST Get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }

private:
    std::vector<ULONGLONG> storage;
    bool ready = false;
};

// A job that ends its processes when its last handle closes, so a server
// that dies takes its programs along; no process in it may leave it.
HANDLE NewJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A program that faults ends instead of waiting in an error report
    // that nobody sees, which would hold the worker.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(job);
        ::SetLastError(error);
        return nullptr;
    }
    return job;
}

// The program's exit code once it has ended.
void Collect(Process& process) {
    DWORD code = 0;
    if (::GetExitCodeProcess(process.native.process, &code)) process.exitCode = code;
    process.ended = true;
}

}  // namespace

std::vector<std::string> BatchFileCommand(const std::string& path) {
    std::wstring interpreter = EnvironmentValue(L"COMSPEC");
    if (interpreter.empty()) {
        std::wstring system(MAX_PATH, L'\0');
        const UINT length = ::GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
        system.resize(length < system.size() ? length : 0);
        interpreter = system.empty() ? L"cmd.exe" : system + L"\\cmd.exe";
    }
    return {Utf8TextOf(interpreter), "/C", path};
}

bool PipeCreate(FileHandle& readEnd, FileHandle& writeEnd) {
    if (FailureDue(FailurePoint::PipeCreate)) return false;
    // No security attributes: neither end is inheritable; ProcessStart
    // hands the program an inheritable copy of the one it needs.
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!::CreatePipe(&readHandle, &writeHandle, nullptr, kPipeBytes)) return false;
    readEnd = readHandle;
    writeEnd = writeHandle;
    return true;
}

int PipeRead(FileHandle readEnd, void* data, int size) {
    for (;;) {
        if (programsStopped.load()) return ReadFailure(ERROR_OPERATION_ABORTED);
        DWORD read = 0;
        BOOL ok;
        DWORD error;
        {
            ReadingThread reading;
            // Looked at again once the stop can find this thread: a stop
            // that came in between has not cancelled this read.
            if (programsStopped.load()) return ReadFailure(ERROR_OPERATION_ABORTED);
            ok = ::ReadFile(readEnd, data, size > 0 ? static_cast<DWORD>(size) : 0, &read, nullptr);
            error = ok ? NO_ERROR : ::GetLastError();
        }
        // The stop wins over output: the end of the jobs it caused also
        // ends the output, and that end must not read as the program's own.
        if (programsStopped.load()) return ReadFailure(ERROR_OPERATION_ABORTED);
        if (ok && read > 0) return static_cast<int>(read);
        // A write of no bytes reads as a success of none; a cancelled read
        // without a stop (the stop was lifted at once) is made again.
        if (ok || error == ERROR_OPERATION_ABORTED) continue;
        return ReadFailure(error);
    }
}

bool ProgramLinesMayEndInLf() { return false; }

bool TempFileCreate(const std::string& directory, const std::string& prefix, std::string& path, FileHandle& file) {
    std::wstring wideDirectory;
    std::wstring widePrefix;
    if (!SystemPath(directory, wideDirectory) || !SystemPath(prefix, widePrefix)) return false;
    // The system picks the number and creates the empty file.
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(wideDirectory.c_str(), widePrefix.c_str(), 0, name) == 0) return false;
    HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(name);
        return Fail(error);
    }
    path = Utf8TextOf(name);
    file = handle;
    return true;
}

bool FileWriteAll(FileHandle file, const void* data, int size) {
    if (FailureDue(FailurePoint::FileWriteAll)) return false;
    const char* next = static_cast<const char*>(data);
    DWORD remaining = size > 0 ? static_cast<DWORD>(size) : 0;
    while (remaining > 0) {
        DWORD written = 0;
        if (!::WriteFile(file, next, remaining, &written, nullptr)) return false;
        if (written == 0) return Fail(ERROR_WRITE_FAULT);
        next += written;
        remaining -= written;
    }
    return true;
}

bool FileRewind(FileHandle file) {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != FALSE;
}

bool FileDelete(const std::string& path) {
    std::wstring wide;
    if (!SystemPath(path, wide)) return false;
    return ::DeleteFileW(wide.c_str()) != FALSE;
}

bool ProcessStart(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                  const std::string& environmentBlock, FileHandle input, FileHandle output, Process& process) {
    if (arguments.empty() || output == kInvalidFile) return Fail(ERROR_INVALID_PARAMETER);
    if (programsStopped.load()) return Fail(ERROR_OPERATION_ABORTED);
    std::wstring commandLine;
    if (!CommandLineOf(arguments, commandLine)) return false;
    std::wstring directory;
    if (!workingDirectory.empty() && !SystemPath(workingDirectory, directory)) return false;
    std::wstring block = EnvironmentBlockOf(environmentBlock);

    ChildHandles handles;
    if (!handles.Make(input, output)) return false;
    HANDLE inherited[] = {handles.input, handles.output, handles.error};
    AttributeList attributes;
    if (!attributes.Make(inherited, 3)) return false;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = handles.input;
    startup.StartupInfo.hStdOutput = handles.output;
    startup.StartupInfo.hStdError = handles.error;
    startup.lpAttributeList = attributes.Get();

    HANDLE job = NewJob();
    if (job == nullptr) return false;
    // Suspended until it is in its job, so nothing it starts escapes it.
    PROCESS_INFORMATION info{};
    const DWORD flags =
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, block.data(),
                          directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(job);
        return Fail(error);
    }
    if (!::AssignProcessToJobObject(job, info.hProcess)) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(info.hProcess, kTerminatedExitCode);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        ::CloseHandle(job);
        return Fail(error);
    }
    {
        std::lock_guard<std::mutex> guard(liveLock);
        LiveJobs().insert(job);
        // A start that crossed ProgramsStop is ended here.
        if (programsStopped.load()) ::TerminateJobObject(job, kTerminatedExitCode);
    }
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    process = Process{};
    process.native.process = info.hProcess;
    process.native.job = job;
    return true;
}

std::string ProcessStartFailureText(const std::vector<std::string>& arguments, int code) {
    if (code == ERROR_OPERATION_ABORTED) return "the server is stopping";
    if (arguments.empty()) return ErrorText(code);
    if (code == ERROR_INVALID_NAME && arguments.size() >= 3) {
        return "the file name holds a character the command interpreter would act on";
    }
    // For a batch file the interpreter is what failed to start.
    const std::string& file = arguments[0];
    const std::string role = arguments.size() > 1 ? "interpreter " + file + ": " : "";
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!SystemPath(file, wide) || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return role + "file not found";
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return role + "a directory";
    if (code == ERROR_BAD_EXE_FORMAT && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) return role + "empty file";
    return role + ErrorText(code);
}

WaitResult ProcessWait(Process& process, int timeoutMs) {
    if (process.ended) return WaitResult::Ended;
    if (process.native.process == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WaitResult::Failed;
    }
    if (programsStopped.load()) return WaitResult::Stopped;
    HANDLE waits[] = {process.native.process, stopEvent};
    const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, timeoutMs < 0 ? INFINITE : timeoutMs);
    if (programsStopped.load()) return WaitResult::Stopped;
    switch (result) {
        case WAIT_OBJECT_0:
            Collect(process);
            return WaitResult::Ended;
        case WAIT_OBJECT_0 + 1:
            return WaitResult::Stopped;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
    }
    return WaitResult::Failed;
}

bool ProcessTerminate(Process& process) {
    if (process.ended) return true;
    if (process.native.process == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // The whole job: what the program started goes with it.
    bool sent = process.native.job != nullptr && ::TerminateJobObject(process.native.job, kTerminatedExitCode);
    sent = sent || ::TerminateProcess(process.native.process, kTerminatedExitCode);
    const DWORD error = ::GetLastError();
    // An ended program (or one that ended meanwhile) is collected all the same.
    ::WaitForSingleObject(process.native.process, INFINITE);
    Collect(process);
    return sent || Fail(error);
}

void ProcessClose(Process& process) {
    if (process.native.process != nullptr && !process.ended) ProcessTerminate(process);
    if (process.native.job != nullptr) {
        std::lock_guard<std::mutex> guard(liveLock);
        LiveJobs().erase(process.native.job);
    }
    // Closing the job ends whatever the program left running.
    CloseQuietly(process.native.job);
    CloseQuietly(process.native.process);
}

void ProgramsStop() {
    programsStopped.store(true);
    ::SetEvent(stopEvent);
    std::lock_guard<std::mutex> guard(liveLock);
    for (HANDLE job : LiveJobs()) ::TerminateJobObject(job, kTerminatedExitCode);
    // Every writer of their pipes has ended with the jobs; a read still
    // waiting (on a pipe some other process holds) is cancelled.
    for (HANDLE reader : Readers()) ::CancelSynchronousIo(reader);
}

void ProgramsAllow() {
    ::ResetEvent(stopEvent);
    programsStopped.store(false);
}

}  // namespace platform
