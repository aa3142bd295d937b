#include "http/resolve_url.h"

#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_extension.h"
#include "config/server_settings.h"
#include "http/http_connection.h"
#include "log/event_log.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/file_name.h"
#include "platform/path.h"

namespace {

bool Exists(const std::string& path) { return platform::FileAttributes(path) != platform::kFileAttributesInvalid; }

bool IsDirectory(uint32_t attributes) { return (attributes & platform::kFileAttributeDirectory) != 0; }

bool IsDirectoryPath(const std::string& path) {
    const uint32_t attributes = platform::FileAttributes(path);
    return attributes != platform::kFileAttributesInvalid && IsDirectory(attributes);
}

// The default document names, split at runs of " \t,;". Local state only:
// many workers split the same list at once.
std::vector<std::string> SplitDefaultFiles(std::string_view list) {
    static constexpr std::string_view kSeparators = " \t,;";
    std::vector<std::string> names;
    size_t position = 0;
    while ((position = list.find_first_not_of(kSeparators, position)) != std::string_view::npos) {
        size_t end = list.find_first_of(kSeparators, position);
        if (end == std::string_view::npos) end = list.size();
        names.emplace_back(list.substr(position, end - position));
        position = end;
    }
    return names;
}

bool OnlyDots(std::string_view segment) { return segment.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

bool IsScriptFile(const std::string& name) {
    const std::string_view extension = FileExtension(name);
    return EqualsIgnoringCase(extension, "dll") || EqualsIgnoringCase(extension, "exe") ||
           EqualsIgnoringCase(extension, "bat");
}

ResolvedTarget ResolveUrl(std::string url, HttpConnection& connection, WebArea& area, bool forRequest) {
    for (char& c : url) {
        if (c == '\\') c = '/';
    }
    if (url.empty() || url[0] != '/') throw 400;

    serverSettings.GetArea(url, area);
    // The walk's look at its first segment is taken here: a path found below
    // the area's directory shows that the directory exists, which then needs
    // no look of its own. Nothing between here and the walk depends on it.
    // An empty directory names none, though the paths below it would be
    // found from the root, and a file has nothing below it to serve.
    const size_t firstNext = url.find('/', area.root.size() + 1);
    std::string firstSegment = url.substr(
        area.root.size() + 1, firstNext == std::string::npos ? std::string::npos : firstNext - area.root.size() - 1);
    // A name the system would read as another file or a device is not looked at.
    const bool firstLooked = !area.directory.empty() && !firstSegment.empty() && !OnlyDots(firstSegment) &&
                             platform::FileNameAsStored(area.directory, firstSegment);
    const uint32_t firstAttributes = firstLooked
                                         ? platform::FileAttributes(platform::PathJoin(area.directory, firstSegment))
                                         : platform::kFileAttributesInvalid;
    if (area.directory.empty() ||
        (firstAttributes == platform::kFileAttributesInvalid && !IsDirectoryPath(area.directory))) {
        LogText(connection.log.get(), 4, "HTTP path not found?!  \"%s\"", EscapeLogText(area.directory).c_str());
        throw 500;
    }

    if (forRequest) {
        std::string user;
        std::string password;
        if (serverSettings.GetCredentials(user, password) && !connection.CheckAuthorization(user, password)) {
            throw 401;
        }
    }

    std::string path = area.directory;
    bool mayRun = area.allowScripts;
    size_t start = area.root.size();
    size_t next;
    std::string segment;
    for (;;) {
        next = url.find('/', start + 1);
        size_t segmentEnd = next == std::string::npos ? url.size() : next;
        segment = url.substr(start + 1, segmentEnd - (start + 1));

        if (!segment.empty() || next != std::string::npos) {
            // ".", "..", "..." and the empty segment of "//" never name a file.
            if (OnlyDots(segment)) throw 403;
        } else {
            for (const std::string& name : SplitDefaultFiles(area.defaultFiles)) {
                if (Exists(platform::PathJoin(path, name))) {
                    segment = name;
                    url += name;
                    break;
                }
            }
        }

        const bool firstPass = path.size() == area.directory.size();
        // The entry's own name from here on: a program is known by the
        // extension of its file, not by that of another spelling.
        if (firstPass && firstLooked) {
            segment = firstSegment;
        } else if (!platform::FileNameAsStored(path, segment)) {
            LogText(eventLog, 4, "File not found: %s.",
                    EscapeLogText(path + platform::PathSeparator() + segment).c_str());
            throw 404;
        }
        path += platform::PathSeparator();
        path += segment;
        uint32_t attributes = firstPass && firstLooked ? firstAttributes : platform::FileAttributes(path);
        if (attributes == platform::kFileAttributesInvalid) {
            LogText(eventLog, 4, "File not found: %s.", EscapeLogText(path).c_str());
            throw 404;
        }
        if (!IsDirectory(attributes)) break;
        // A directory at the end: without a trailing slash, or with one and
        // none of the default documents.
        if (next == std::string::npos) throw 403;
        mayRun = false;
        start = next;
    }

    ResolvedTarget result;
    result.targetPath = path;
    if (!forRequest) return result;

    if (mayRun && IsScriptFile(segment)) {
        if (next == std::string::npos) {
            result.scriptName = url;
        } else {
            result.scriptName = url.substr(0, next);
            result.pathInfo = url.substr(next);
            WebArea scratch;
            try {
                result.pathTranslated = ResolveUrl(result.pathInfo, connection, scratch, false).targetPath;
            } catch (int) {
                // No file behind the path info: the program runs without PATH_TRANSLATED.
            }
        }
        return result;
    }
    if (area.allowFiles && next == std::string::npos) return result;
    throw 403;
}
