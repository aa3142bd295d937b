// URL resolution on decoded request paths: whatever the path, the result is
// a file inside the HTML directory or a refusal, never anything beside it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "fuzz_site.h"
#include "http/http_connection.h"
#include "http/resolve_url.h"

namespace fs = std::filesystem;

namespace {

bool InsideHtml(const std::string& path, const std::string& htmlDir) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return false;
    std::string text = real.string();
    return text.size() > htmlDir.size() && text.compare(0, htmlDir.size(), htmlDir) == 0 &&
           text[htmlDir.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeFuzzSite();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzSite& site = MakeFuzzSite();
    static const std::string htmlDir = fs::canonical(site.htmlDir).string();
    std::string url = FuzzText(data, size);
    // The request parser refuses a path holding NUL before resolution.
    if (HoldsByte(url, '\0')) return 0;

    HttpConnection connection;
    WebArea area;
    try {
        ResolvedTarget target = ResolveUrl(url, connection, area, true);
        FUZZ_CHECK(InsideHtml(target.targetPath, htmlDir));
        if (!target.pathTranslated.empty()) FUZZ_CHECK(InsideHtml(target.pathTranslated, htmlDir));
        FUZZ_CHECK(target.pathInfo.empty() || target.pathInfo[0] == '/');
        FUZZ_CHECK(target.scriptName.empty() || IsScriptFile(target.scriptName));
    } catch (int status) {
        FUZZ_CHECK(status == 400 || status == 403 || status == 404);
    }
    return 0;
}
