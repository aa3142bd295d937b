#include <string>

#include "config/password_hash.h"
#include "config/server_settings.h"
#include "http/basic_credentials.h"
#include "http/http_connection.h"
#include "platform/socket.h"

namespace {

// A request that names an original client came through a proxy on this
// host; the proxy's loopback address says nothing about who sent it.
bool CameThroughProxy(const HeaderList& headers) {
    for (const char* name : {"Forwarded", "X-Forwarded-For", "X-Real-IP"}) {
        if (headers.Find(name) != headers.end()) return true;
    }
    return false;
}

}  // namespace

bool HttpConnection::CheckAuthorization(const std::string& expectedUser, const std::string& expectedPassword) {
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

    // Both checks always run, so the time does not tell which one failed.
    bool userMatches = expectedUser == "*" ? !user.empty() : EqualIgnoringCaseConstantTime(user, expectedUser);
    bool passwordMatches =
        expectedPassword == "*" ? !password.empty() : VerifyPassword(password, expectedPassword);
    if (!(userMatches & passwordMatches)) return false;
    remoteUser = user;
    return true;
}
