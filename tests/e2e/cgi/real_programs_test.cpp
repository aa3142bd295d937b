// Real third-party CGI programs from Debian behind the real binary: cgit,
// which ends its header lines in LF, and gitweb, which uses CR LF, on a
// small repository made here. Their pages are followed by PATH_INFO and
// QUERY_STRING, and each one the server relays is compared with what the
// program writes when run directly with the same variables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/test_server.h"
#include "support/test_site.h"

namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char kCgit[] = "/usr/lib/cgit/cgit.cgi";
const char kGitweb[] = "/usr/share/gitweb/gitweb.cgi";
// Values that carry the time of the run, and may differ by a second.
const std::set<std::string> kTimeHeaders = {"Date", "Expires", "Last-Modified"};

// Runs a shell command; true when it succeeded.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A repository of two commits with fixed names and dates, so every page is
// the same from one run to the next.
bool MakeRepository(const std::string& root) {
    // Nothing of the caller's environment: the names and dates are the same
    // in every run, and so are the commits.
    auto git = [&](const std::string& date) {
        return "env -i PATH=/usr/bin:/bin HOME=" + root + " GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Tester "
               "GIT_AUTHOR_EMAIL=tester@example.org GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.org "
               "GIT_AUTHOR_DATE=" + date + " GIT_COMMITTER_DATE=" + date + " git";
    };
    const std::string first = git("2020-01-02T03:04:05Z"), second = git("2020-02-02T03:04:05Z");
    const std::string work = root + "/work";
    return Shell(first + " init -q --bare " + root + "/repos/demo.git") && Shell(first + " init -q " + work) &&
           Shell("mkdir -p " + work + "/src && printf 'hello\\n' > " + work + "/README && printf 'int main(void) "
                 "{ return 0; }\\n' > " + work + "/src/main.c") &&
           Shell("cd " + work + " && " + first + " add . && " + first + " commit -qm 'First commit'") &&
           Shell("cd " + work + " && printf 'more\\n' >> README && " + second + " add . && " + second +
                 " commit -qm 'Second commit' && " + second + " push -q " + root + "/repos/demo.git HEAD:master");
}

// The program's output when run directly in directory with the environment.
std::string RunDirectly(const std::string& program, const std::string& directory,
                        const std::vector<std::string>& environment) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    std::string output;
    char chunk[8192];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    int status;
    waitpid(pid, &status, 0);
    return output;
}

// Header lines "Name: value" up to the first empty line, whose lines end
// in lineEnd; the rest is the body.
struct Page {
    std::string statusLine;  // the server's only
    Headers headers;
    std::string body;
    bool whole = false;
};

Page ParsePage(const std::string& text, bool lfAllowed) {
    Page page;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return page;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        } else if (!lfAllowed) {
            return page;  // the server's head ends every line in CR LF
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            page.statusLine = line;
            continue;
        }
        page.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(" \t", colon + 1)));
    }
    page.body = text.substr(at);
    page.whole = true;
    return page;
}

// The headers as the client should get them from the program's own: the
// server's four first, Status turned into the status line.
std::string ExpectedStatusLine(Headers& program) {
    for (auto it = program.begin(); it != program.end(); ++it) {
        if (it->first == "Status") {
            std::string line = "HTTP/1.0 " + it->second;
            program.erase(it);
            return line;
        }
    }
    return "HTTP/1.0 200 OK";
}

// Same names in the same order, same values but for the time stamps.
bool SameHeaders(const Headers& a, const Headers& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) return false;
        if (kTimeHeaders.count(a[i].first) == 0 && a[i].second != b[i].second) return false;
    }
    return true;
}

// "a &amp; b" to "a & b", as a browser reads an href.
std::string Unescape(std::string text) {
    for (size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
    return text;
}

// Links of a page into the program, in the order they appear.
std::vector<std::string> LinksInto(const std::string& body, const std::string& scriptName) {
    std::vector<std::string> links;
    for (const std::string opener : {"href='", "href=\""}) {
        const char quote = opener.back();
        for (size_t at = body.find(opener); at != std::string::npos; at = body.find(opener, at + 1)) {
            size_t start = at + opener.size();
            size_t end = body.find(quote, start);
            if (end == std::string::npos) break;
            std::string link = Unescape(body.substr(start, end - start));
            if (link.rfind(scriptName, 0) == 0 &&
                (link.size() == scriptName.size() || link[scriptName.size()] == '/' || link[scriptName.size()] == '?'))
                links.push_back(link);
        }
    }
    return links;
}

class RealPrograms : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "git is not installed (Debian package git)";
        ASSERT_TRUE(MakeRepository(site.root)) << "could not make the test repository";
        std::ofstream(site.root + "/footer.html");  // cgit's footer would carry the time
        std::ofstream(site.root + "/cgitrc") << "cache-size=0\nfooter=" << site.root << "/footer.html\n"
                                             << "virtual-root=/cgit.exe/\nrepo.url=demo\nrepo.path=" << site.root
                                             << "/repos/demo.git\nrepo.desc=A demo repository\n";
        std::ofstream(site.root + "/gitweb.conf") << "$projectroot = \"" << site.root << "/repos\";\n"
                                                  << "$git_temp = \"" << site.root << "\";\n"
                                                  << "$site_name = \"Test site\";\n";
        programEnvironment = {"PATH=/usr/bin:/bin",
                              "CGIT_CONFIG=" + site.root + "/cgitrc",
                              "GITWEB_CONFIG=" + site.root + "/gitweb.conf",
                              "GITWEB_CONFIG_SYSTEM=" + site.root + "/gitweb.conf"};
    }

    void StartServer() {
        server = std::make_unique<TestServer>(site);
        server->environment = programEnvironment;
        ASSERT_TRUE(server->Start()) << server->Output();
    }

    // The variables the server gives a GET of path?query without headers.
    std::vector<std::string> CgiVariables(const std::string& scriptName, const std::string& pathInfo,
                                          const std::string& query) const {
        std::vector<std::string> variables = programEnvironment;
        variables.insert(variables.end(), {"GATEWAY_INTERFACE=CGI/1.0", "QUERY_STRING=" + query,
                                           "REMOTE_ADDR=127.0.0.1", "REQUEST_METHOD=GET", "SCRIPT_NAME=" + scriptName,
                                           "SERVER_NAME=127.0.0.1", "SERVER_ADDR=127.0.0.1",
                                           "SERVER_PORT=" + std::to_string(server->port), "SERVER_PROTOCOL=HTTP/1.0",
                                           "SERVER_SOFTWARE=Korvane/2.0.6a"});
        if (!pathInfo.empty()) variables.push_back("PATH_INFO=" + pathInfo);
        return variables;
    }

    // Follows the program's links from its first page, breadth first, up
    // to limit pages, with the extra links besides; every page is compared
    // with the direct run. Returns the pages seen.
    int Crawl(const std::string& scriptName, const std::vector<std::string>& extra, int limit) {
        std::deque<std::string> queue{scriptName};
        queue.insert(queue.end(), extra.begin(), extra.end());
        std::set<std::string> seen(queue.begin(), queue.end());
        int pages = 0;
        while (!queue.empty() && pages < limit) {
            const std::string url = queue.front();
            queue.pop_front();
            ++pages;
            const std::string body = ComparePage(scriptName, url);
            for (const std::string& link : LinksInto(body, scriptName)) {
                // Archives carry the time they were made.
                if (link.find("snapshot") != std::string::npos) continue;
                if (seen.insert(link).second) queue.push_back(link);
            }
        }
        return pages;
    }

    // One page through the server and directly; the body (for its links).
    std::string ComparePage(const std::string& scriptName, const std::string& url) {
        SCOPED_TRACE(url);
        const size_t question = url.find('?');
        const std::string path = url.substr(0, question);
        const std::string query = question == std::string::npos ? "" : url.substr(question + 1);
        const std::string pathInfo = path.substr(scriptName.size());

        HttpResponse response = server->Get(url);
        Page relayed = ParsePage(response.raw, false);
        Page direct = ParsePage(RunDirectly(site.htmlDir + scriptName, site.htmlDir,
                                            CgiVariables(scriptName, pathInfo, query)),
                                true);
        EXPECT_TRUE(relayed.whole) << "no well-formed response: " << response.raw.substr(0, 300);
        EXPECT_TRUE(direct.whole) << "the program wrote no header block";
        const std::string statusLine = ExpectedStatusLine(direct.headers);
        Headers expected{{"Server", "Korvane/2.0.6a"}, {"Date", ""}, {"MIME-Version", "1.0"}, {"Connection", "close"}};
        expected.insert(expected.end(), direct.headers.begin(), direct.headers.end());
        const bool equal = relayed.whole && direct.whole && relayed.statusLine == statusLine &&
                           SameHeaders(relayed.headers, expected) && relayed.body == direct.body;
        EXPECT_EQ(relayed.statusLine, statusLine);
        EXPECT_TRUE(SameHeaders(relayed.headers, expected)) << response.head;
        EXPECT_TRUE(relayed.body == direct.body)
            << relayed.body.size() << " bytes relayed, " << direct.body.size() << " written";
        std::cout << "[pages] " << url << ": " << (relayed.whole ? relayed.statusLine : "no response") << ", "
                  << relayed.body.size()
                  << " bytes, " << (equal ? "equal" : "DIFFERENT") << std::endl;
        return relayed.body;
    }

    TestSite site{"korvane"};
    std::unique_ptr<TestServer> server;
    std::vector<std::string> programEnvironment;
};

TEST_F(RealPrograms, CgitPagesAreRelayedAsTheProgramWritesThem) {
    if (!fs::exists(kCgit)) GTEST_SKIP() << "cgit is not installed (Debian package cgit)";
    site.CopyIntoHtml(kCgit, "cgit.exe");
    StartServer();
    const int pages = Crawl("/cgit.exe", {"/cgit.exe/demo/tree/src/main.c", "/cgit.exe/demo/log/?qt=grep&q=Second",
                                          "/cgit.exe?url=demo/plain/README"},
                            25);
    EXPECT_GE(pages, 15);
}

TEST_F(RealPrograms, GitwebPagesAreRelayedAsTheProgramWritesThem) {
    if (!fs::exists(kGitweb)) GTEST_SKIP() << "gitweb is not installed (Debian package gitweb)";
    site.CopyIntoHtml(kGitweb, "gitweb.exe");
    StartServer();
    const int pages = Crawl("/gitweb.exe", {"/gitweb.exe/demo.git/log", "/gitweb.exe/demo.git/tree/master:/src"}, 20);
    EXPECT_GE(pages, 15);
}

}  // namespace
