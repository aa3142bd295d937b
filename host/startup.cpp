#include "host/startup.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "base/server_timings.h"
#include "config/registry_store.h"
#include "config/server_settings.h"
#include "host/temp_cleanup.h"
#include "http/cgi/server_environment.h"
#include "http/http_connection.h"
#include "http/isapi/extension_registry.h"
#include "http/mime_type_table.h"
#include "log/event_log.h"
#include "log/log.h"
#include "log/message_table.h"
#include "net/listener_set.h"
#include "net/worker_pool.h"
#include "platform/descriptor_limit.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "platform/path.h"
#include "platform/socket.h"

std::string startupFailureText;
int startupFailureCode = 0;

namespace {

constexpr int kInitialWorkers = 4;
constexpr int kMaxWorkers = 512;

// The server's time-outs, graces and paces: the defaults.
const ServerTimings kTimings;

// What every worker does with the listening socket it is handed.
void ServeHttp(platform::SocketHandle listener) {
    HttpConnection connection(kTimings);
    connection.Serve(listener);
}

// Creates only the last component; an existing directory or any other
// failure is ignored, as the later steps cope with a missing one.
void CreateDirectory(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directory(path, ignored);
}

// Keeps the text of a failure message for the operator's report. (The
// code comes last before the arguments: va_start on a parameter of
// enumeration type is undefined.)
void NoteFailure(MessageId id, int code, ...) {
    char text[384];
    va_list args;
    va_start(args, code);
    std::vsnprintf(text, sizeof text, LoadMessageText(id), args);
    va_end(args);
    startupFailureText = text;
    startupFailureCode = code;
}

}  // namespace

int StartServer() {
    startupFailureText.clear();
    startupFailureCode = 0;
    // A service manager's default soft limit (1024) runs out with a few
    // hundred slow clients; the hard limit is the operator's bound.
    platform::DescriptorLimitRaise();

    // Reading provisions: after the first start every value exists.
    GetLogDir();
    GetLogLevel();
    GetLogRotation();
    GetMaxLogFileSize();
    GetRunAsService();
    GetTempDir();
    GetBaseDir();

    CreateDirectory(GetTempDir());
    CleanTempDirectory(GetTempDir());
    const std::string logDir = GetLogDir();
    CreateDirectory(logDir);
    processLogLevel = GetLogLevel();
    eventLog = new EventLog(logDir.c_str(), "Korvane.log", "KV", GetLogRotation().c_str(), GetMaxLogFileSize());
    LogMessage(eventLog, 5, kMsgInitializing);
    LogMessage(eventLog, 1, kMsgWinsockInitializing);

    int result = platform::SocketsStart();
    if (result != 0) {
        LogMessage(eventLog, 4, kMsgWinsockError, result);
        NoteFailure(kMsgWinsockError, result, result);
        return AbortStartup();
    }

    serverSettings.Load();
    // Only a failed binding may leave a code here, so the report names it.
    platform::LastErrorSet(0);
    OpenListeners(serverSettings, kTimings);
    if (listenerSet.count == 0) {
        int code = platform::LastError();
        LogMessage(eventLog, 4, kMsgNoListeners);
        NoteFailure(kMsgNoListeners, code);
        return AbortStartup();
    }

    if (!platform::QueueSetTimer(kMaintenanceTimerId, kTimings.maintenanceIntervalMs)) {
        int code = platform::LastError();
        LogMessage(eventLog, 4, kMsgTimerError, code);
        NoteFailure(kMsgTimerError, code, code);
        return AbortStartup();
    }

    mimeTypeTable = new MimeTypeTable;
    mimeTypeTable->Load(platform::PathJoin(GetBaseDir(), "mimetypes.cfg"));
    serverSettings.OpenAccessLog();
    extensionRegistry = new ExtensionRegistry;
    CaptureServerEnvironment();
    PreloadDefaultExtension();

    LogMessage(eventLog, 1, kMsgInitThreadPool);
    workerPool = new WorkerPool(kInitialWorkers, kMaxWorkers, kTimings, ServeHttp);
    LogMessage(eventLog, 3, kMsgAwaitingConnections);
    return 0;
}

int AbortStartup() {
    CloseListeners();
    platform::SocketsStop();
    LogMessage(eventLog, 5, kMsgExiting);
    delete eventLog;
    eventLog = nullptr;
    // The caller reports the failure with the code of the failing step.
    platform::LastErrorSet(startupFailureCode);
    return -1;
}

void StopServer() {
    LogMessage(eventLog, 1, kMsgClosingListeners);
    CloseListeners();
    LogMessage(eventLog, 1, kMsgDeletingThreadPool);
    // Waits for every worker, so each connection in progress is finished.
    delete workerPool;
    workerPool = nullptr;
    delete mimeTypeTable;
    mimeTypeTable = nullptr;
    if (extensionRegistry != nullptr && extensionRegistry->Count() > 0) {
        LogText(eventLog, 2, "Shutting down ISAPI DLL(s)...");
    }
    delete extensionRegistry;
    extensionRegistry = nullptr;
    serverSettings.CloseAccessLog();
    platform::SocketsStop();
    LogMessage(eventLog, 5, kMsgExiting);
    delete eventLog;
    eventLog = nullptr;
}
