#include <string>
#include <string_view>

#include "base/ascii.h"
#include "config/password_hash.h"
#include "config/server_settings.h"
#include "http/basic_credentials.h"
#include "http/http_connection.h"
#include "platform/socket.h"

namespace {

// Headers that proxies add, standard (Via, Forwarded) or of wide use, to
// name the original client or the request they passed on.
constexpr std::string_view kProxyHeaders[] = {
    "Forwarded",           "Via",              "X-Real-IP",        "X-Client-IP", "True-Client-IP",
    "Client-IP",           "Forwarded-For",    "X-Originating-IP", "X-Remote-IP", "X-Remote-Addr",
    "X-Cluster-Client-IP", "CF-Connecting-IP", "Fastly-Client-IP", "X-ProxyUser-Ip",
};
// and every X-Forwarded-... (For, Host, Proto, Server, Port, Prefix).
constexpr std::string_view kForwardedPrefix = "X-Forwarded-";

// The name as a proxy meant it: blanks around it (as in "X-Forwarded-For :")
// do not make it another header.
std::string_view TrimmedName(std::string_view name) {
    const size_t begin = name.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return name.substr(begin, name.find_last_not_of(" \t") - begin + 1);
}

// A request that names an original client came through a proxy on this
// host; the proxy's loopback address says nothing about who sent it.
bool CameThroughProxy(const HeaderList& headers) {
    for (const HeaderList::Entry& header : headers) {
        const std::string_view name = TrimmedName(header.first);
        if (name.size() > kForwardedPrefix.size() && StartsWithIgnoringCase(name, kForwardedPrefix)) {
            return true;
        }
        for (std::string_view proxyHeader : kProxyHeaders) {
            if (EqualsIgnoringCase(name, proxyHeader)) return true;
        }
    }
    return false;
}

}  // namespace

bool HttpConnection::CheckAuthorization(const std::string& expectedUser, const std::string& expectedPassword) {
    // clientAddress is the client a proxy named, on a proxy's listener: the
    // proxy's own loopback address does not count.
    if (clientAddress == platform::kLoopbackAddress && serverSettings.SkipLocalAuth() &&
        !CameThroughProxy(headers)) {
        remoteUser = "localhost";
        return true;
    }

    auto authorization = headers.Find("Authorization");
    if (authorization == headers.end()) return false;
    std::string user;
    std::string password;
    if (!ParseBasicAuthorization(authorization->second, user, password)) return false;

    // The password is checked whatever the user name, and the time does not
    // tell which of the two failed.
    const bool userMatches =
        expectedUser == "*" ? !user.empty() : EqualIgnoringCaseConstantTime(user, expectedUser);
    if (expectedPassword == "*") {
        if (!(userMatches && !password.empty())) return false;
    } else if (!VerifyCredentials(FoldedUser(user), userMatches, expectedUser, password, expectedPassword, timings)) {
        return false;
    }
    remoteUser = user;
    return true;
}
