// A cupsd of the test's own: its folders in a private temporary folder, a
// Unix socket for clients, file devices allowed, and the filter under test
// installed in its ServerBin. The backends of the test's queues ("usb",
// "socket") are stand-ins that read the job and succeed, so a command job
// ends as soon as the filter has. Started in the caller's network namespace;
// stopped by its pid.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "Subprocess.h"
#include "TempDir.h"

namespace commandtoqm::test {

class PrivateCupsd
{
public:
    // `filter`: the program to install as serverbin/filter/commandtoqm;
    // `setEnv`: variables cupsd hands to filters.
    PrivateCupsd(const std::string &filter, const std::map<std::string, std::string> &setEnv)
    {
        namespace fs = std::filesystem;
        const std::string d = dir_.path();
        chmod(d.c_str(), 0755);
        for (const char *sub : {"conf", "spool/tmp", "cache", "state", "log", "run", "serverbin/filter",
                 "serverbin/backend"})
            fs::create_directories(d + "/" + sub);
        std::error_code ec;
        for (const char *kind : {"filter", "backend"})
            for (auto &entry : fs::directory_iterator(std::string("/usr/lib/cups/") + kind, ec))
                fs::create_symlink(entry.path(), d + "/serverbin/" + kind + "/" + entry.path().filename().string(), ec);
        for (const char *sub : {"cgi-bin", "daemon", "monitor", "notifier", "driver"})
            fs::create_symlink(std::string("/usr/lib/cups/") + sub, d + "/serverbin/" + sub, ec);
        for (const char *scheme : {"usb", "socket"}) {
            const std::string path = d + "/serverbin/backend/" + scheme;
            fs::remove(path, ec);
            qmc::test::writeFile(path, "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat >/dev/null\nexit 0\n");
        }
        // cupsd runs only filters that are root's and not writable by others.
        fs::copy_file(filter, d + "/serverbin/filter/commandtoqm", fs::copy_options::overwrite_existing, ec);
        for (auto &entry : fs::recursive_directory_iterator(d))
            if (!entry.is_symlink())
                chmod(entry.path().c_str(), 0755);

        socket_ = d + "/run/cups.sock";
        qmc::test::writeFile(d + "/conf/cupsd.conf",
            "LogLevel debug\nListen " + socket_
                + "\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        std::string files = "ServerRoot " + d + "/conf\nServerBin " + d + "/serverbin\nDataDir /usr/share/cups\n"
            + "CacheDir " + d + "/cache\nStateDir " + d + "/state\nRequestRoot " + d + "/spool\nTempDir " + d
            + "/spool/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d
            + "/log/page_log\nFileDevice Yes\nSandboxing Relaxed\n";
        for (const auto &[name, value] : setEnv)
            files += "SetEnv " + name + " " + value + "\n";
        qmc::test::writeFile(d + "/conf/cups-files.conf", files);

        pid_ = fork();
        if (pid_ == 0) {
            const std::string conf = d + "/conf/cupsd.conf", filesConf = d + "/conf/cups-files.conf";
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", filesConf.c_str(), nullptr);
            _exit(127);
        }
        // Up when its socket answers; given up at once if it died.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (http_t *http = connect()) {
                httpClose(http);
                running_ = true;
                return;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~PrivateCupsd()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool running() const { return running_; }
    std::string errorLog() const { return qmc::test::readFile(dir_ / "log/error_log"); }
    // The error log's lines about jobs, debug lines left out.
    std::string jobLog() const
    {
        std::string lines;
        for (const std::string &line : linesOf(errorLog()))
            if (line.find("[Job ") != std::string::npos && line.rfind("D ", 0) != 0)
                lines += line + "\n";
        return lines;
    }

    // lpadmin, lp and the like against this cupsd.
    ProgramRun client(std::vector<std::string> argv, const std::map<std::string, std::string> &env = {}) const
    {
        auto all = env;
        all["CUPS_SERVER"] = socket_;
        return runProgram(argv, all);
    }
    bool addQueue(const std::string &name, const std::string &uri, const std::string &ppd) const
    {
        return client({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd}).status == 0;
    }
    // Sends a command file to a queue as a command job; its job id, 0 on failure.
    int submitCommands(const std::string &queue, const std::string &commands,
        const std::map<std::string, std::string> &env = {}) const
    {
        const std::string file = dir_ / ("commands-" + std::to_string(++files_));
        qmc::test::writeFile(file, commands);
        ProgramRun r = client({"/usr/bin/lp", "-d", queue, "-o", "document-format=application/vnd.cups-command", file},
            env);
        const size_t dash = r.out.find(queue + "-");
        return r.status == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + queue.size() + 1) : 0;
    }
    // Waits until the job has ended (completed, cancelled or aborted) and
    // returns its state; 0 when it did not end within the time.
    int waitForJob(int jobId, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int state = jobState(jobId);
            if (state >= IPP_JSTATE_CANCELED)
                return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    // Values of printer attributes over IPP, each list joined with ",";
    // an attribute the printer does not have is absent.
    std::map<std::string, std::string> printerAttributes(const std::string &queue,
        const std::vector<std::string> &names) const
    {
        std::map<std::string, std::string> values;
        http_t *http = connect();
        if (!http)
            return values;
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        const std::string uri = "ipp://localhost/printers/" + queue;
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        std::vector<const char *> requested;
        for (const auto &n : names)
            requested.push_back(n.c_str());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
            static_cast<int>(requested.size()), nullptr, requested.data());
        ipp_t *response = cupsDoRequest(http, request, "/");
        for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            if (!ippGetName(a) || ippGetGroupTag(a) != IPP_TAG_PRINTER)
                continue;
            char text[4096];
            ippAttributeString(a, text, sizeof text);
            values[ippGetName(a)] = text;
        }
        ippDelete(response);
        httpClose(http);
        return values;
    }

private:
    http_t *connect() const
    {
        return httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    }
    int jobState(int jobId) const
    {
        http_t *http = connect();
        if (!http)
            return 0;
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        ipp_t *response = cupsDoRequest(http, request, "/");
        ipp_attribute_t *state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        const int value = state ? ippGetInteger(state, 0) : 0;
        ippDelete(response);
        httpClose(http);
        return value;
    }

    qmc::test::TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool running_ = false;
    mutable int files_ = 0;
};

} // namespace commandtoqm::test
