#pragma once
// A site for the targets that reach the settings: a temporary directory with
// its own hive (KORVANE_REGISTRY), an HTML directory and a file beside it
// that no request may reach. Made once per process, removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/instance.h"
#include "config/registry_store.h"
#include "config/server_settings.h"

struct FuzzSite {
    std::string root;
    std::string htmlDir;
    std::string secretPath;
};

inline void WriteFuzzFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline const FuzzSite& MakeFuzzSite() {
    static FuzzSite site = [] {
        FuzzSite made;
        char pattern[] = "/tmp/korvane-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        made.root = pattern;
        made.htmlDir = made.root + "/korvane/HTML";
        made.secretPath = made.root + "/korvane/secret.txt";
        setenv("KORVANE_REGISTRY", (made.root + "/registry.reg").c_str(), 1);
        SetInstanceName("korvane");
        // Every default directory lands below the temporary root.
        WriteString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", made.root);
        WriteFuzzFile(made.htmlDir + "/index.html", "<p>index</p>");
        WriteFuzzFile(made.htmlDir + "/sub/page.html", "<p>page</p>");
        WriteFuzzFile(made.htmlDir + "/sub/index.html", "<p>sub</p>");
        WriteFuzzFile(made.htmlDir + "/test.exe", "#!/bin/sh\n");
        WriteFuzzFile(made.htmlDir + "/ext.dll", "");
        WriteFuzzFile(made.htmlDir + "/more/path", "path info");
        WriteFuzzFile(made.secretPath, "secret");
        serverSettings.Load();
        static std::string root = made.root;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return made;
    }();
    return site;
}
