#pragma once
// Maps a decoded request path onto the web area's directory: default
// documents, programs in the top directory with their script name and path
// info, and refusal of paths that try to leave the area.
#include <string>

#include "config/web_area.h"

class HttpConnection;

struct ResolvedTarget {
    std::string targetPath;      // physical path of the file, program or extension
    std::string scriptName;      // empty for a file to send
    std::string pathInfo;
    std::string pathTranslated;
};

// Raises an HTTP status (int) on failure. With forRequest false only a path
// to a file is resolved (no authentication, no programs).
ResolvedTarget ResolveUrl(std::string url, HttpConnection& connection, WebArea& area, bool forRequest);

// The text after the last '.' equals "dll", "exe" or "bat", ignoring case.
bool IsScriptFile(const std::string& name);
