#include <exception>

#include "http/http_connection.h"
#include "http/isapi/control_block.h"
#include "http/isapi/extension_registry.h"
#include "log/log.h"
#include "platform/fault_guard.h"

namespace {
// What an extension threw as an int, passed on under a type of its own.
struct ExtensionThrewInt {
    int value;
};
}  // namespace

void HttpConnection::RunExtension() {
    std::string key = MakeExtensionKey(targetPath);
    ExtensionEntry* entry = extensionRegistry != nullptr ? extensionRegistry->FindOrLoad(key) : nullptr;
    if (entry == nullptr) throw 500;  // the registry has logged why

    EXTENSION_CONTROL_BLOCK block;
    FillControlBlock(block, *this);
    PFN_HTTPEXTENSIONPROC httpExtensionProc = entry->pfnHttpExtensionProc;
    // The result is not looked at: success, error, pending and keep-alive
    // all end the request here.
    platform::GuardOutcome outcome = platform::Guard([&] { httpExtensionProc(&block); });
    if (outcome.returned) {
        completed = true;
        status = static_cast<int>(block.dwHttpStatusCode);
        return;
    }

    LogText(log.get(), 4, "ISAPI HttpExtensionProc() caused an exception.");
    status = 500;
    if (outcome.exception) {
        // An int from the extension is not one of our statuses: passed on as
        // it is, it would be answered with an error page of the extension's
        // choosing even after part of the response went out.
        try {
            std::rethrow_exception(outcome.exception);
        } catch (int value) {
            throw ExtensionThrewInt{value};
        }
    }
    throw platform::ProcessorFault{outcome.fault};
}
