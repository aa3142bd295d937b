#pragma once
// The record of the served area: one per server, with an empty root.
#include <string>

struct WebArea {
    std::string root;          // URL root; also the realm of the 401 challenge
    std::string directory;     // physical directory the root maps to (HtmlDir)
    std::string defaultFiles;  // DefHtmlFile: names separated by " \t,;"
    bool allowScripts = false;
    bool allowFiles = false;
    bool allowThird = false;   // set by Load, read by nobody
};
