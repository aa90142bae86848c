#include "testenv/private_cupsd.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cups/cups.h>

#include "testenv/peer_process.h"

namespace kelmar::testenv {
namespace {

namespace fs = std::filesystem;

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The non-empty lines of a text.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The <Location ...> and <Policy ...> blocks of a cupsd.conf, whole, with
// their comments left out.
std::string accessBlocks(const std::string &conf)
{
    std::string blocks;
    int depth = 0;
    for (const std::string &line : linesOf(conf)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const std::string_view word(line.c_str() + start);
        if (depth == 0 && word.rfind("<Location", 0) != 0 && word.rfind("<Policy", 0) != 0)
            continue;
        blocks += line + "\n";
        if (word.rfind("</", 0) == 0)
            --depth;
        else if (word.rfind("<", 0) == 0)
            ++depth;
    }
    return blocks;
}

http_t *connectTo(const std::string &socket)
{
    return httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
}

} // namespace

PrivateCupsd::PrivateCupsd(const CupsdOptions &options)
{
    const std::string d = dir_.path();
    ::chmod(d.c_str(), 0755);
    const std::string serverBin = options.serverBin.empty() ? d + "/serverbin" : options.serverBin;
    for (const char *sub : {"conf", "spool/tmp", "cache", "state", "log", "run", "ssl", "home"})
        fs::create_directories(d + "/" + sub);
    fs::create_directories(serverBin + "/filter");
    fs::create_directories(serverBin + "/backend");

    // ServerBin: the system's programs, each filter and backend linked one by
    // one so that the test's own can stand beside them.
    std::error_code ec;
    for (const char *kind : {"filter", "backend"})
        for (auto &entry : fs::directory_iterator(std::string("/usr/lib/cups/") + kind, ec))
            fs::create_symlink(entry.path(), serverBin + "/" + kind + "/" + entry.path().filename().string(), ec);
    for (const char *sub : {"cgi-bin", "daemon", "monitor", "notifier", "driver"})
        fs::create_symlink(std::string("/usr/lib/cups/") + sub, serverBin + "/" + sub, ec);
    for (const auto &scheme : options.standInBackends) {
        const std::string path = serverBin + "/backend/" + scheme;
        fs::remove(path, ec);
        writeText(path, "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat >/dev/null\nexit 0\n");
    }
    for (const auto &[name, program] : options.filters) {
        const std::string path = serverBin + "/filter/" + name;
        fs::remove(path, ec);
        fs::copy_file(program, path, ec);
    }
    for (const std::string &top : {d, serverBin})
        for (auto &entry : fs::recursive_directory_iterator(top))
            if (!entry.is_symlink())
                ::chmod(entry.path().c_str(), 0755);
    for (const auto &[scheme, program] : options.backends) {
        const std::string path = serverBin + "/backend/" + scheme;
        fs::remove(path, ec);
        fs::copy_file(program, path, ec);
        ::chmod(path.c_str(), 0700);
    }

    socket_ = d + "/run/cups.sock";
    // The logs are never rotated: a test reads every line of its jobs.
    std::string conf = "LogLevel debug\nMaxLogSize 0\nListen " + socket_ + "\nBrowsing Off\nWebInterface No\n";
    for (const auto &line : options.confLines)
        conf += line + "\n";
    if (options.debianAdminPolicy) {
        const std::string blocks = accessBlocks(readFile("/usr/share/cups/cupsd.conf.default"));
        const std::string policy = blocks.empty() ? accessBlocks(readFile("/etc/cups/cupsd.conf")) : blocks;
        if (policy.find("<Policy default>") == std::string::npos)
            return; // no Debian policy to run: not started
        conf += "DefaultAuthType Basic\n" + policy;
    } else {
        conf += "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    }
    writeText(d + "/conf/cupsd.conf", conf);
    // Every path cupsd would otherwise take from the machine's defaults
    // (/etc/cups, /var/spool/cups, /var/cache/cups, /var/log/cups,
    // /run/cups/printcap) is set inside the folder; DataDir is only read.
    std::string files = "ServerRoot " + d + "/conf\nServerBin " + serverBin + "\nDataDir /usr/share/cups\n"
        + "CacheDir " + d + "/cache\nStateDir " + d + "/state\nRequestRoot " + d + "/spool\nTempDir " + d
        + "/spool/tmp\nServerKeychain " + d + "/ssl\nErrorLog " + d + "/log/error_log\nAccessLog " + d
        + "/log/access_log\nPageLog " + d + "/log/page_log\nPrintcap " + d
        + "/run/printcap\nCreateSelfSignedCerts no\nFileDevice Yes\nSandboxing Relaxed\n";
    for (const auto &[name, value] : options.setEnv)
        files += "SetEnv " + name + " " + value + "\n";
    if (options.debianAdminPolicy) {
        files += "PeerCred on\nSystemGroup";
        for (const auto &group : options.systemGroups)
            files += " " + group;
        files += "\n";
    }
    writeText(d + "/conf/cups-files.conf", files);

    // lpoptions keeps root's choices in $CUPS_SERVERROOT/lpoptions and
    // another user's in ~/.cups: both inside the folder.
    clientEnv_ = {{"CUPS_SERVER", socket_}, {"CUPS_SERVERROOT", d + "/conf"}, {"HOME", d + "/home"}};

    start();
}

bool PrivateCupsd::start()
{
    if (running_)
        return true;
    const std::string d = dir_.path();
    pid_ = startPeer({"/usr/sbin/cupsd", "-f", "-c", d + "/conf/cupsd.conf", "-s", d + "/conf/cups-files.conf"});
    // Up when its socket answers; given up at once if it died.
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
        if (http_t *http = connectTo(socket_)) {
            httpClose(http);
            running_ = true;
            return true;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

PrivateCupsd::~PrivateCupsd()
{
    stop();
}

void PrivateCupsd::stop()
{
    thaw();
    stopPeer(pid_);
    pid_ = -1;
    running_ = false;
}

void PrivateCupsd::crash()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    frozen_ = false;
    pid_ = -1;
    running_ = false;
}

void PrivateCupsd::freeze()
{
    if (pid_ > 0 && !frozen_ && ::kill(pid_, SIGSTOP) == 0)
        frozen_ = true;
}

void PrivateCupsd::thaw()
{
    if (pid_ > 0 && frozen_)
        ::kill(pid_, SIGCONT);
    frozen_ = false;
}

std::string PrivateCupsd::writePpd(const std::string &nickName, const std::string &extraLines) const
{
    const std::string file = dir_ / ("model-" + std::to_string(++files_) + ".ppd");
    writeText(file,
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Kelmar\"\n*Product: \"(Test)\"\n"
        "*ModelName: \"" + nickName + "\"\n*ShortNickName: \"Test\"\n*NickName: \"" + nickName + "\"\n"
        "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
        "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
        "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
        "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
        "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
        "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
        "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"18 36 577 806\"\n*DefaultPaperDimension: A4\n"
        "*PaperDimension A4/A4: \"595 842\"\n"
            + extraLines);
    return file;
}

std::string PrivateCupsd::errorLog() const
{
    return readFile(dir_ / "log/error_log");
}

std::string PrivateCupsd::jobLog() const
{
    std::string lines;
    for (const std::string &line : linesOf(errorLog()))
        if (line.find("[Job ") != std::string::npos && line.rfind("D ", 0) != 0)
            lines += line + "\n";
    return lines;
}

std::string PrivateCupsd::ppdPath(const std::string &queue) const
{
    return dir_ / ("conf/ppd/" + queue + ".ppd");
}

void PrivateCupsd::useInThisProcess() const
{
    for (const auto &[name, value] : clientEnv_)
        ::setenv(name.c_str(), value.c_str(), 1);
    // libcups keeps the server it found first (and its connection) for the
    // thread: make it look again.
    cupsSetServer(nullptr);
}

platform::system::RunResult PrivateCupsd::client(
    const std::vector<std::string> &argv, const std::map<std::string, std::string> &env) const
{
    platform::system::RunOptions options;
    options.setEnv = env;
    for (const auto &[name, value] : clientEnv_)
        options.setEnv[name] = value;
    return platform::system::runProgram(argv, options);
}

bool PrivateCupsd::addQueue(const std::string &name, const std::string &uri, const std::string &ppd) const
{
    return client({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd}).status == 0;
}

int PrivateCupsd::submitCommands(
    const std::string &queue, const std::string &commands, const std::map<std::string, std::string> &env) const
{
    const std::string file = dir_ / ("commands-" + std::to_string(++files_));
    writeText(file, commands);
    auto r = client({"/usr/bin/lp", "-d", queue, "-o", "document-format=application/vnd.cups-command", file}, env);
    const std::size_t dash = r.out.find(queue + "-");
    return r.status == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + queue.size() + 1) : 0;
}

int PrivateCupsd::waitForJob(int jobId, std::chrono::seconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto state = job(jobId, {"job-state"});
        const auto found = state.find("job-state");
        const int value = found == state.end() ? 0 : ippEnumValue("job-state", found->second.c_str());
        if (value >= IPP_JSTATE_CANCELED)
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

std::map<std::string, std::string> PrivateCupsd::attributes(
    int op, const char *uriName, const std::string &uri, const std::vector<std::string> &names) const
{
    std::map<std::string, std::string> values;
    http_t *http = connectTo(socket_);
    if (!http)
        return values;
    ipp_t *request = ippNewRequest(static_cast<ipp_op_t>(op));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.c_str());
    std::vector<const char *> requested;
    for (const auto &n : names)
        requested.push_back(n.c_str());
    if (requested.empty())
        requested.push_back("all");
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
            // Texts as they are; other values in IPP's notation, which
            // escapes quotes and gives the whole list at once.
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

std::map<std::string, std::string> PrivateCupsd::printer(
    const std::string &queue, const std::vector<std::string> &names) const
{
    return attributes(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", "ipp://localhost/printers/" + queue, names);
}

std::map<std::string, std::string> PrivateCupsd::job(int id, const std::vector<std::string> &names) const
{
    return attributes(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", "ipp://localhost/jobs/" + std::to_string(id), names);
}

std::vector<std::string> PrivateCupsd::queueNames() const
{
    return linesOf(client({"/usr/bin/lpstat", "-e"}).out);
}

} // namespace kelmar::testenv
