// The CGI responder: the request body as the program's standard input, its
// output relayed to the client behind a response head made from its header
// block, and the program waited for (and killed when it will not end).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file_extension.h"
#include "config/registry_store.h"
#include "http/cgi/body_space.h"
#include "http/cgi/cgi_header_block.h"
#include "http/http_connection.h"
#include "http/http_date.h"
#include "log/log.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

constexpr int kChunkSize = 4096;
// Output read and discarded once nothing more is relayed to a client that
// has failed. A program that writes more than this (one that never stops,
// for a client that has gone) finds its pipe closed instead of holding the
// worker for ever. HEAD drains to the end, as a reading client would.
constexpr long kDrainLimit = 16L * 1024 * 1024;

std::vector<std::string> CommandLine(const std::string& targetPath) {
    if (!EqualsIgnoringCase(FileExtension(targetPath), "bat")) return {targetPath};
    // The query string never becomes an argument.
    return platform::BatchFileCommand(targetPath);
}

// The program changes into its own directory before it is executed, so a
// path relative to the server's directory (a relative HtmlDir) would name
// another file from there: every path it is given is absolute.
std::string AbsolutePath(const std::string& path) {
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    return failed ? path : absolute.lexically_normal().string();
}

// Everything one run holds; released on every way out of RunCgi.
struct CgiRun {
    std::string inputPath;
    platform::FileHandle input = platform::kInvalidFile;
    platform::FileHandle pipeRead = platform::kInvalidFile;
    platform::FileHandle childOutput = platform::kInvalidFile;
    platform::Process process;

    CgiRun() = default;
    CgiRun(const CgiRun&) = delete;
    CgiRun& operator=(const CgiRun&) = delete;
    ~CgiRun() {
        CloseInput();
        CloseOutput();
        platform::ProcessClose(process);
        if (!inputPath.empty()) platform::FileDelete(inputPath);
    }
    void CloseInput() {
        platform::FileClose(input);
        input = platform::kInvalidFile;
    }
    void CloseOutput() {
        platform::FileClose(pipeRead);
        platform::FileClose(childOutput);
        pipeRead = childOutput = platform::kInvalidFile;
    }
};

}  // namespace

void HttpConnection::RunCgi() {
    CgiRun run;
    targetPath = AbsolutePath(targetPath);
    if (!pathTranslated.empty()) pathTranslated = AbsolutePath(pathTranslated);

    BodySpace space;
    if (method == "POST") {
        // Refused before a byte of it is read: a body that would leave the
        // disk without its reserve.
        if (!space.Reserve(GetTempDir(), static_cast<uint64_t>(std::max(contentLength, 0)))) {
            LogText(log.get(), 4, "CGI request body of %d bytes refused: %llu bytes free in %s, %llu kept in reserve.",
                    contentLength, static_cast<unsigned long long>(space.availableBytes),
                    EscapeLogText(GetTempDir()).c_str(), static_cast<unsigned long long>(space.reserveBytes));
            throw 413;
        }
        if (!platform::TempFileCreate(GetTempDir(), "kv", run.inputPath, run.input)) throw 500;
        long available = readPos != nullptr && dataEnd != nullptr ? dataEnd - readPos : 0;
        int n = static_cast<int>(std::clamp<long>(available, 0, std::max(contentLength, 0)));
        bool stored = platform::FileWriteAll(run.input, readPos, n);
        readPos += n;
        for (int remaining = contentLength - n; stored && remaining > 0;) {
            int received = Receive(buffer, kBufferSize);
            // A client that closes before the whole body has come is
            // treated like a failed receive: the program never sees a
            // body shorter than the one it is told about.
            if (received <= 0) {
                LogMessage(log.get(), 4, kMsgReceiveError, lastError);
                throw 500;
            }
            readPos = dataEnd = buffer;
            stored = platform::FileWriteAll(run.input, buffer, received);
            remaining -= received;
        }
        if (!stored || !platform::FileRewind(run.input)) {
            LogMessage(log.get(), 4, kMsgCgiInputError, platform::LastError());
            throw 500;
        }
        space.Release();
    }

    if (!platform::PipeCreate(run.pipeRead, run.childOutput)) {
        LogMessage(log.get(), 4, kMsgCgiPipeError, platform::LastError());
        throw 500;
    }
    std::string environment = BuildCgiEnvironment();
    const std::vector<std::string> commandLine = CommandLine(targetPath);
    if (!platform::ProcessStart(commandLine, platform::PathDirectory(targetPath), environment, run.input,
                                run.childOutput, run.process)) {
        const std::string reason = platform::ProcessStartFailureText(commandLine, platform::LastError());
        LogText(log.get(), 4, "Could not start CGI %s: %s.", EscapeLogText(targetPath).c_str(), reason.c_str());
        throw 500;
    }
    // The program holds its own copies now; the pipe ends when it (and
    // only it) closes its standard output.
    run.CloseInput();
    platform::FileClose(run.childOutput);
    run.childOutput = platform::kInvalidFile;
    // No pause before the first read: the read itself waits for the
    // program's first output, so a pause would only delay every response.

    static const bool lfEnds = platform::ProgramLinesMayEndInLf();
    char chunk[kChunkSize];
    bool headersDone = false;
    bool drain = false;
    bool drainAll = false;
    std::string headerText;
    int readError = 0;
    for (;;) {
        int n = platform::PipeRead(run.pipeRead, chunk, kChunkSize);
        if (n < 0) {
            readError = platform::LastError();
            break;
        }
        if (headersDone) {
            // A short count is a failed send as well: the client stopped
            // taking data until the time-out.
            if (SendAll(chunk, n) != n) {
                LogMessage(log.get(), 4, kMsgSendError, lastError);
                drain = true;
                break;
            }
            continue;
        }
        size_t from = headerText.size() >= 3 ? headerText.size() - 3 : 0;
        headerText.append(chunk, static_cast<size_t>(n));
        HeaderBlockEnd end = FindHeaderBlockEnd(headerText, from, lfEnds);
        if (!end.Found()) {
            // An endless header block gets no response, like one that
            // never ends at all.
            if (headerText.size() >= kCgiHeaderBlockLimit) {
                drain = true;
                break;
            }
            continue;
        }
        std::string firstPart = headerText.substr(end.bodyStart);
        headerText.resize(end.textEnd);
        HeaderList programHeaders;
        SplitCgiHeaders(headerText, programHeaders);
        std::string head = BuildCgiResponseHead(programHeaders, FormatDateHeader(requestTime), status);
        headerBytes = static_cast<int>(head.size());
        // With the first part of the body right behind it, the head may wait
        // a moment to go out with it in one segment.
        if (method != "HEAD" && !firstPart.empty()) {
            SendAllHeld(head.data(), headerBytes);
        } else {
            SendAll(head.data(), headerBytes);
        }
        if (method == "HEAD") {
            completed = true;
            drain = drainAll = true;
            break;
        }
        if (SendAll(firstPart.data(), static_cast<int>(firstPart.size())) != static_cast<int>(firstPart.size())) {
            LogMessage(log.get(), 4, kMsgSendError, lastError);
            drain = true;
            break;
        }
        headersDone = true;
    }

    if (drain) {
        // Nothing more is relayed, but the program can finish writing and end.
        long drained = 0;
        int n = 0;
        while ((drainAll || drained < kDrainLimit) && (n = platform::PipeRead(run.pipeRead, chunk, kChunkSize)) > 0)
            drained += n;
        if (n < 0 && platform::LastError() == platform::kErrorOperationAborted)
            readError = platform::kErrorOperationAborted;
    } else if (readError == platform::kErrorBrokenPipe) {
        completed = headersDone;
    } else if (readError != platform::kErrorOperationAborted) {
        LogText(log.get(), 4, "CGI pipe read error %d.", readError);
    }
    run.CloseOutput();

    // The server is stopping: the program is ended now; a response still
    // being relayed stays unfinished.
    const platform::WaitResult ended = readError == platform::kErrorOperationAborted
                                           ? platform::WaitResult::Stopped
                                           : platform::ProcessWait(run.process, timings.cgiWaitMs);
    switch (ended) {
        case platform::WaitResult::Ended:
            break;
        case platform::WaitResult::Stopped:
        case platform::WaitResult::TimedOut:
            LogText(log.get(), 4, "Terminating CGI process.");
            platform::ProcessTerminate(run.process);
            break;
        case platform::WaitResult::Failed:
            LogMessage(log.get(), 4, kMsgCgiWaitError, platform::LastError());
            break;
    }
    // The destructor of run reaps what is left and deletes the input file.
}
