#include <string>

#include "base/ascii.h"
#include "base/file_extension.h"
#include "config/server_settings.h"
#include "http/content_length.h"
#include "http/http_connection.h"
#include "http/resolve_url.h"
#include "log/log.h"
#include "net/accept_failure.h"
#include "net/listener_set.h"
#include "platform/socket.h"

namespace {

// One line of the request trace, written at level 1 only: at any other
// level the text is not even escaped, so the trace costs one comparison.
void Trace(LogSink* log, const char* label, const std::string& text) {
    if (processLogLevel > 1) return;
    LogText(log, 1, "%s%s", label, EscapeLogText(text).c_str());
}

}  // namespace

void HttpConnection::Serve(platform::SocketHandle listener) {
    // The connection is accepted in blocking mode, which undoes at once the
    // listener's non-blocking mode; on this platform no accept watch is
    // inherited.
    if (!Accept(listener, &clientAddress, true)) {
        LogAcceptFailure(log.get(), lastError);
        return;
    }
    NoteAcceptSuccess(log.get());
    SetTimeouts(timings.ioTimeoutMs, timings.ioTimeoutMs);
    SetMinimumRate(timings.rateWindowMs, timings.minBytesPerSecond);
    requestTime = time(nullptr);
    // A proxy's header and the request head behind it share one receive
    // time-out in all, as a request head alone has.
    BoundReceivesInAll();
    std::string proxy;  // the proxy's own address, on a listener behind one
    if (ListenerTakesProxyHeader(listener)) {
        proxy = platform::FormatIPv4(clientAddress);
        if (const char* problem = ReadProxyHeader()) {
            // No response at all: without the header the client is unknown.
            LogText(log.get(), 4, "Connection from %s closed: %s.", EscapeLogText(proxy).c_str(), problem);
            Close();
            return;
        }
    }
    const std::string address = ClientAddressText();
    LogMessage(log.get(), 1, kMsgConnectionAccepted, address.c_str());
    if (!proxy.empty() && address != proxy) LogText(log.get(), 1, "Client named by the proxy at %s.", proxy.c_str());

    try {
        ReadRequestHead();
        Trace(log.get(), "Requested URL: ", url);
        ResolvedTarget target = ResolveUrl(url, *this, area, true);
        targetPath = target.targetPath;
        if (target.scriptName.empty()) {
            Trace(log.get(), "Requested file: ", targetPath);
            SendStaticFile();
        } else {
            scriptName = target.scriptName;
            pathInfo = target.pathInfo;
            pathTranslated = target.pathTranslated;
            // Methods compare exactly: "get" is not GET.
            if (method == "POST") {
                if (headers.Find("Content-Length") == headers.end()) throw 411;
                if (!ParseContentLength(headers, contentLength)) throw 400;
            } else if (method != "GET" && method != "HEAD") {
                throw 501;
            }
            if (EqualsIgnoringCase(FileExtension(targetPath), "dll")) {
                Trace(log.get(), "Requested ISAPI DLL: ", targetPath);
                RunExtension();
            } else {
                Trace(log.get(), "Requested CGI: ", targetPath);
                RunCgi();
            }
        }
    } catch (int raised) {
        SendError(raised);
    } catch (...) {
        LogText(log.get(), 4, "Unknown exception caught while processing request.");
        if (bytesSent == 0) SendError(500);
    }

    // Whichever responder it was, a client below the minimum rate is told
    // of once.
    if (tooSlow) {
        LogText(log.get(), 4, "Client too slow: less than %d bytes per second over %d s; transfer ended.",
                timings.minBytesPerSecond, timings.rateWindowMs / 1000);
    }
    CloseGracefully();
    LogMessage(log.get(), 1, completed ? kMsgCompletedOk : kMsgCompletedFailed, static_cast<long long>(bytesSent));
    // A client that sent nothing, or a proxy that sent only its header, made
    // no request to record.
    if (status != 0 && bytesReceived > proxyHeaderBytes) {
        AccessLogRecord record;
        record.clientAddress = address;
        record.user = remoteUser;
        record.requestTime = requestTime;
        record.requestLine = requestLine;
        record.status = status;
        record.bytes = bytesSent - headerBytes > 0 ? bytesSent - headerBytes : 0;
        serverSettings.WriteAccessLog(record);
    }
}
