// A cupsd of the test's own, in a private folder, listening only on a Unix
// socket. The process's CUPS clients (libcups and the lpadmin, lp and
// lpoptions it starts) are pointed at it through CUPS_SERVER, and
// CUPS_SERVERROOT keeps lpoptions' files inside the folder. Stopped by its pid.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cups/cups.h>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "platform/system/process.h"

namespace installer::test {

class PrivateCupsd
{
public:
    PrivateCupsd()
    {
        namespace fs = std::filesystem;
        const std::string d = dir_.path();
        ::chmod(d.c_str(), 0755);
        for (const char *sub : {"conf", "spool/tmp", "cache", "state", "log", "run", "serverbin"})
            fs::create_directories(d + "/" + sub);
        std::error_code ec;
        for (const char *sub : {"filter", "backend", "cgi-bin", "daemon", "monitor", "notifier", "driver"})
            fs::create_symlink(std::string("/usr/lib/cups/") + sub, d + "/serverbin/" + sub, ec);
        for (auto &entry : fs::recursive_directory_iterator(d))
            if (!entry.is_symlink())
                ::chmod(entry.path().c_str(), 0755);

        socket_ = d + "/run/cups.sock";
        writeFile(d + "/conf/cupsd.conf",
            "LogLevel debug\nListen " + socket_
                + "\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        writeFile(d + "/conf/cups-files.conf",
            "ServerRoot " + d + "/conf\nServerBin " + d + "/serverbin\nDataDir /usr/share/cups\nCacheDir " + d
                + "/cache\nStateDir " + d + "/state\nRequestRoot " + d + "/spool\nTempDir " + d
                + "/spool/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d
                + "/log/page_log\nPrintcap " + d + "/run/printcap\nFileDevice Yes\nSandboxing Relaxed\n");

        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = d + "/conf/cupsd.conf", files = d + "/conf/cups-files.conf";
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        ::setenv("CUPS_SERVER", socket_.c_str(), 1);
        ::setenv("CUPS_SERVERROOT", (d + "/conf").c_str(), 1);
        // lpoptions keeps a user's choices in ~/.cups: a home of the test's own.
        fs::create_directories(d + "/home");
        ::setenv("HOME", (d + "/home").c_str(), 1);
        // Up when its socket answers; given up at once if it died.
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
            if (http_t *http = connect()) {
                httpClose(http);
                running_ = true;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~PrivateCupsd()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool running() const { return running_; }
    std::string errorLog() const { return readFile(dir_ / "log/error_log"); }

    // The PPD cupsd keeps for a queue.
    std::string ppdPath(const std::string &queue) const { return dir_ / ("conf/ppd/" + queue + ".ppd"); }

    // A CUPS client program against this cupsd.
    platform::system::RunResult client(const std::vector<std::string> &argv) const
    {
        return platform::system::runProgram(argv);
    }

    // Values of one IPP request's attributes in the given group, each list
    // joined with ","; `names` empty asks for all.
    std::map<std::string, std::string> attributes(
        ipp_op_t op, const char *uriName, const std::string &uri, const std::vector<std::string> &names) const
    {
        std::map<std::string, std::string> values;
        http_t *http = connect();
        if (!http)
            return values;
        ipp_t *request = ippNewRequest(op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.c_str());
        std::vector<const char *> requested;
        for (const auto &n : names)
            requested.push_back(n.c_str());
        if (requested.empty())
            requested.push_back("all");
        // As the user who sent the jobs: CUPS shows job names to their owner only.
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
            static_cast<int>(requested.size()), nullptr, requested.data());
        ipp_t *response = cupsDoRequest(http, request, "/");
        for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            if (!ippGetName(a) || ippGetGroupTag(a) == IPP_TAG_OPERATION)
                continue;
            std::string text;
            const ipp_tag_t tag = ippGetValueTag(a);
            const bool plain = tag == IPP_TAG_TEXT || tag == IPP_TAG_NAME || tag == IPP_TAG_URI || tag == IPP_TAG_KEYWORD;
            for (int i = 0; i < ippGetCount(a); ++i) {
                char one[4096] = "";
                // Texts as they are; other values in IPP's notation, which escapes quotes.
                if (plain && ippGetString(a, i, nullptr))
                    std::snprintf(one, sizeof one, "%s", ippGetString(a, i, nullptr));
                else if (!plain)
                    ippAttributeString(a, one, sizeof one);
                text += (i ? "," : "") + std::string(one);
                if (!plain)
                    break;
            }
            values[ippGetName(a)] = text;
        }
        ippDelete(response);
        httpClose(http);
        return values;
    }
    std::map<std::string, std::string> printer(const std::string &queue, const std::vector<std::string> &names = {}) const
    {
        return attributes(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", "ipp://localhost/printers/" + queue, names);
    }
    std::map<std::string, std::string> job(int id, const std::vector<std::string> &names = {}) const
    {
        return attributes(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", "ipp://localhost/jobs/" + std::to_string(id), names);
    }

    // Names of every queue, in CUPS's order.
    std::vector<std::string> queueNames() const
    {
        std::vector<std::string> names;
        auto r = client({"/usr/bin/lpstat", "-e"});
        std::size_t start = 0;
        while (start < r.out.size()) {
            auto end = r.out.find('\n', start);
            if (end == std::string::npos)
                end = r.out.size();
            if (end > start)
                names.push_back(r.out.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }

private:
    http_t *connect() const
    {
        return httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    }

    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool running_ = false;
};

} // namespace installer::test
