#include "installer/Queues/QueueMaker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "installer/Queues/PpdFile.h"
#include "installer/Queues/QueueRequest.h"
#include "platform/cups/cups.h"
#include "platform/privilege/privilege.h"
#include "platform/system/process.h"

namespace installer::queues {

namespace {

namespace fs = std::filesystem;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A folder as it really is, or empty.
std::string canonical(const std::string &path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
}

// A private folder for the scanner PPD copy, removed with the object.
class PrivateFolder
{
public:
    explicit PrivateFolder(const std::string &parent)
    {
        std::string pattern = parent + "/kelmar-queue.XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The PPD lpadmin gets: the driver's, or a private copy with the scanner UUID.
std::string ppdFor(const QueueRequest &request, const PrivateFolder &folder, std::string &why)
{
    if (request.scannerUUID.empty())
        return request.ppd;
    const auto text = readPpd(request.ppd, kMaxPpdBytes);
    if (!text || folder.path().empty()) {
        why = "the PPD copy with the scanner UUID could not be made";
        return "";
    }
    const std::string copy = folder.path() + "/" + fs::path(request.ppd).filename().string();
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << *text << (text->empty() || text->back() == '\n' ? "" : "\n") << "*APScannerUUID: \"" << request.scannerUUID
        << "\"\n";
    if (!out.flush()) {
        why = "the PPD copy with the scanner UUID could not be written";
        return "";
    }
    return copy;
}

QueueResult makeOne(const Layout &layout, const QueueRequest &request, const platform::cups::QueueList &queues)
{
    QueueResult result {request.name, false, ""};
    // An existing queue of the name is changed only when it runs this driver:
    // CUPS reports the PPD's *NickName, or its file name without extension,
    // as the installer's naming takes them.
    const std::string nickName = ppdNickName(readPpd(request.ppd, kMaxPpdBytes).value_or(""));
    const std::string stem = std::filesystem::path(request.ppd).stem().string();
    for (const auto &q : queues) {
        const auto name = q.find("printer-name");
        if (name == q.end() || !equalsIgnoringCase(name->second, request.name))
            continue;
        const auto model = q.find("printer-make-and-model");
        if (nickName.empty() || model == q.end() || (model->second != nickName && model->second != stem)) {
            result.error = "a queue named " + name->second + " exists with another driver; it is left as it is";
            return result;
        }
    }
    PrivateFolder folder(layout.tempFolder);
    const std::string ppd = ppdFor(request, folder, result.error);
    if (ppd.empty())
        return result;
    platform::system::RunOptions options;
    options.newSession = true;
    options.limit = layout.lpadminLimit;
    options.maxOutput = 1u << 16;
    const auto run = platform::system::runProgram({layout.lpadmin, "-p", request.name, "-D", request.description, "-E",
                                                      "-v", request.uri, "-P", ppd, "-o", "printer-is-shared=false"},
        options);
    result.made = run.succeeded();
    if (!result.made)
        result.error = run.err.empty() ? "lpadmin: " + platform::system::describe(run) : run.err;
    return result;
}

} // namespace

std::string ppdProblem(const Layout &layout, const std::string &ppd)
{
    if (ppd.empty() || ppd[0] != '/')
        return "the PPD is not named by an absolute path";
    if (ppd.size() < 4 || ppd.compare(ppd.size() - 4, 4, ".ppd") != 0)
        return "the PPD's name does not end in .ppd";
    // Named as it really is: no link, no "..", nothing doubled.
    if (canonical(ppd) != ppd)
        return "the PPD " + ppd + " is not named as it really is";
    std::string reason;
    if (!platform::privilege::trustedForAdministrator(ppd, reason))
        return "the PPD cannot be trusted: " + reason;
    struct stat st
    {
    };
    if (::stat(ppd.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the PPD " + ppd + " is not a regular file";
    // Below <projects>/<series>/PPDs/, or in the driver's PPD folder.
    const fs::path file(ppd);
    const std::string projects = canonical(layout.projects), folder = canonical(layout.ppdFolder);
    if (!folder.empty() && file.parent_path() == folder)
        return "";
    if (!projects.empty()) {
        const fs::path relative = file.lexically_relative(projects);
        auto part = relative.begin();
        if (!relative.empty() && *part != ".." && std::distance(relative.begin(), relative.end()) >= 3
            && *std::next(part) == "PPDs")
            return "";
    }
    return "the PPD " + ppd + " is none of the installed driver's";
}

int makeQueues(const Layout &layout, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    std::string why;
    const auto requests = fromArguments(arguments, why);
    if (!requests) {
        err << "kelmar-install-queues: " << why << "\n"
            << "usage: kelmar-install-queues --queue NAME DESCRIPTION URI PPD UUID [--queue ...]\n";
        return kRefused;
    }
    // What exists decides whether a name may be used; without the list no
    // queue is made. It is asked for once a request has passed its checks.
    std::optional<platform::cups::Result<platform::cups::QueueList>> queues;
    bool all = true;
    for (const auto &request : *requests) {
        QueueResult result {request.name, false, requestProblem(request)};
        if (result.error.empty())
            result.error = ppdProblem(layout, request.ppd);
        if (result.error.empty()) {
            if (!queues)
                queues = platform::cups::queueList();
            if (*queues)
                result = makeOne(layout, request, **queues);
            else
                result.error = "the print queues cannot be listed: " + queues->error.message;
        }
        all = all && result.made;
        out << resultLine(result) << "\n" << std::flush;
    }
    return all ? kAllMade : kSomeNotMade;
}

} // namespace installer::queues
