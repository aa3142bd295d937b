// Basic authorization as a client can shape it: the header decoding, and
// the whole check of a request's headers, local and remote.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "config/password_hash.h"
#include "fuzz_check.h"
#include "fuzz_site.h"
#include "http/basic_credentials.h"
#include "http/http_connection.h"
#include "platform/socket.h"

namespace {

// On a little-endian host this value lies in memory as the bytes 0A 00 00 01. It serves as the
// client that is not loopback.
constexpr uint32_t kRemoteAddress = 0x0100000A;  // 10.0.0.1 in network order

// Old bits shift out of the top of the word unharmed, since fewer than six are pending between
// characters. For "a" (0x61) the loop emits 24, "Y", and leaves the two bits 01.
std::string EncodeBase64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : text) {
        bits = (bits << 8) | c;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(alphabet[(bits >> pending) & 63]);
        }
    }
    // The leftover bits are filled with zeros on the right: for "a", 01 becomes 010000, "Q", and
    // padding makes it "YQ==".
    if (pending > 0) out.push_back(alphabet[(bits << (6 - pending)) & 63]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

// The headers that proxies add: these names, and every X-Forwarded-...,
// with blanks around the name and letter case ignored.
bool IsProxyHeader(std::string name) {
    // For a name of blanks alone the search gives npos, so everything is erased; the next line
    // then erases from 0 of an empty string.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (const char* proxy : {"Forwarded", "Via", "X-Real-IP", "X-Client-IP", "True-Client-IP", "Client-IP",
                              "Forwarded-For", "X-Originating-IP", "X-Remote-IP", "X-Remote-Addr",
                              "X-Cluster-Client-IP", "CF-Connecting-IP", "Fastly-Client-IP", "X-ProxyUser-Ip"}) {
        if (name.size() == std::strlen(proxy) && strncasecmp(name.c_str(), proxy, name.size()) == 0) return true;
    }
    // The prefix is 12 characters long, so a bare "X-Forwarded-" does not count.
    return name.size() > 12 && strncasecmp(name.c_str(), "X-Forwarded-", 12) == 0;
}

// Header lines "name: value" of the input, split at LF.
void FillHeaders(const std::string& text, HeaderList& headers) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = line.find_first_not_of(" \t", colon + 1);
        if (value == std::string::npos) continue;
        // Blanks before the colon stay in the name ("Via : x" gives "Via "), which is why
        // IsProxyHeader trims. A CR at the line's end stays in the value.
        headers.Append(line.substr(0, colon), line.substr(value));
    }
}

// Each call uses a fresh connection, so the user left by one check cannot show up in the next.
bool Check(uint32_t address, const HeaderList& headers, const std::string& user, const std::string& password,
           std::string& remoteUser) {
    HttpConnection connection;
    connection.clientAddress = address;
    connection.headers = headers;
    bool passed = connection.CheckAuthorization(user, password);
    remoteUser = connection.remoteUser;
    return passed;
}

void CheckDecoding(const std::string& value) {
    std::string decoded = DecodeBase64Text(value);
    FUZZ_CHECK(!HoldsByte(decoded, '\0'));
    // Each character carries six bits, so five characters yield at most 30 / 8 = 3 bytes.
    FUZZ_CHECK(decoded.size() <= value.size() * 6 / 8);
    std::string user, password;
    if (ParseBasicAuthorization(value, user, password)) {
        FUZZ_CHECK(!HoldsByte(user, ':'));
        FUZZ_CHECK(!HoldsByte(user, '\0') && !HoldsByte(password, '\0'));
    }
    // What a client encodes is what the server decodes.
    std::string plain = value.substr(0, value.find('\0'));
    std::string again = DecodeBase64Text(EncodeBase64(plain));
    FUZZ_CHECK(again == plain);
    std::string parsedUser, parsedPassword;
    // The odd letter case checks that the scheme name is matched without regard to case.
    bool parsed = ParseBasicAuthorization("bAsIc " + EncodeBase64(plain), parsedUser, parsedPassword);
    FUZZ_CHECK(parsed == HoldsByte(plain, ':'));
    // With no colon allowed in the user, this pins the split to the first one: "a:b:c" must give
    // "a" and "b:c".
    if (parsed) FUZZ_CHECK(parsedUser + ":" + parsedPassword == plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeFuzzSite();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The site is a static made once, so repeating the call is cheap and also covers a driver that
    // skips LLVMFuzzerInitialize.
    MakeFuzzSite();
    static const std::string hash = HashPassword("secret");
    // Without a first byte there is no data[0] to read, and size - 1 would wrap around.
    if (size == 0) return 0;
    std::string text = FuzzText(data + 1, size - 1);
    CheckDecoding(text);

    // The first byte picks the configured credentials: a name or the
    // wildcard, the hash of a password or the wildcard.
    const std::string user = (data[0] & 1) ? "*" : "Admin";
    // Bits 0 and 1 act independently: a first byte of 2 gives the name "Admin" with any password.
    const std::string password = (data[0] & 2) ? "*" : hash;
    HeaderList headers;
    FillHeaders(text, headers);
    bool proxied = false;
    for (const auto& [name, value] : headers) proxied |= IsProxyHeader(name);

    std::string remoteUser;
    bool remote = Check(kRemoteAddress, headers, user, password, remoteUser);
    if (remote) {
        auto authorization = headers.Find("Authorization");
        FUZZ_CHECK(authorization != headers.end());
        std::string sentUser, sentPassword;
        FUZZ_CHECK(ParseBasicAuthorization(authorization->second, sentUser, sentPassword));
        // Even under wildcards the client must send a non-empty name and password, and the name
        // recorded is the one sent.
        FUZZ_CHECK(remoteUser == sentUser && !sentUser.empty() && !sentPassword.empty());
        if (password != "*") FUZZ_CHECK(sentPassword == "secret");
    } else {
        FUZZ_CHECK(remoteUser.empty());
    }

    // A loopback client is trusted only when no proxy header names another.
    std::string localUser;
    bool local = Check(platform::kLoopbackAddress, headers, user, password, localUser);
    if (proxied) {
        // A proxy header takes away the loopback exemption, so the result and the user must match
        // those of the remote client.
        FUZZ_CHECK(local == remote && localUser == remoteUser);
    } else {
        // Without one, loopback passes whatever Authorization holds, even wrong credentials, and
        // is recorded under a fixed name.
        FUZZ_CHECK(local && localUser == "localhost");
    }
    return 0;
}
