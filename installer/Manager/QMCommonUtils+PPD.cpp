// PPD choice among the installer's projects, and the printer's scanner UUID
// that the queue's PPD carries for scanning.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "appkit/AtomicFile.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMText.h"
#include "installer/Queues/PpdFile.h"
#include "installer/Queues/QueueRequest.h"

namespace installer {

namespace {

namespace fs = std::filesystem;

// Every regular file below folder, depth first, each level in name order.
void collectFiles(const fs::path &folder, std::vector<fs::path> &files, int depth = 0)
{
    if (depth > 32)
        return;
    for (const auto &entry : sortedEntries(folder)) {
        std::error_code ec;
        auto status = fs::symlink_status(entry, ec);
        if (ec)
            continue;
        if (fs::is_directory(status))
            collectFiles(entry, files, depth + 1);
        else if (fs::is_regular_file(status))
            files.push_back(entry);
    }
}

struct PPDMatch
{
    fs::path path;
    std::string bytes;
    bool scannerDriver = false;
};

// Walks the projects' PPDs in order; the first whose device id's MDL
// matches `searchText` is the result.
std::optional<PPDMatch> findPPD(const std::string &projects, const std::string &searchText)
{
    for (const auto &project : sortedEntries(projects)) {
        std::vector<fs::path> files;
        collectFiles(project / "PPDs", files);
        for (const auto &file : files) {
            auto bytes = qm::readWholeFile(file.string(), queues::kMaxPpdBytes);
            if (!bytes || !utf8CodePoints(*bytes))
                continue;
            PPDMatch match {file, std::move(*bytes)};
            bool matched = false;
            std::size_t start = 0;
            const std::string &text = match.bytes;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
                start = end == std::string::npos ? text.size() : end + 1;
                if (line.rfind("*APICADriver", 0) == 0) {
                    match.scannerDriver = true;
                    if (matched)
                        break;
                } else if (!matched && line.rfind("*1284DeviceID:", 0) == 0) {
                    auto mdl = QMCommonUtils::qm_MDLFromPPDLineData(std::string(line));
                    if (mdl && QMCommonUtils::qm_compareSeries(*mdl, searchText)) {
                        matched = true;
                        if (match.scannerDriver)
                            break;
                    }
                }
            }
            if (matched)
                return match;
        }
    }
    return std::nullopt;
}

std::string searchTextOf(const QMPrinter &printer)
{
    auto net = printer.m_net();
    switch (printer.type_install()) {
    case kInstallWiFi:
    case kInstallWired:
        return net ? net->deviceName() : printer.printerType();
    case kInstallUSB:
        if (auto usb = printer.m_USB())
            return usb->product();
        return "";
    case kInstallByAddress:
        return printer.printerName();
    default:
        return printer.printerType();
    }
}

} // namespace

bool QMCommonUtils::isPPDSafeUUID(const std::string &uuid)
{
    return !uuid.empty() && queues::uuidProblem(uuid).empty();
}

bool QMCommonUtils::qm_isSupportedMDL(const std::string &mdl)
{
    const std::string projects = QMApp::shared().path_projects();
    const bool supported = !projects.empty() && findPPD(projects, mdl).has_value();
    qmLog().info("qm_isSupportedMDL:{} -> {}", mdl, supported);
    return supported;
}

std::string QMCommonUtils::qm_PPDPath(const QMPrinter &printer)
{
    const std::string projects = QMApp::shared().path_projects();
    if (projects.empty())
        return "";
    const std::string searchText = searchTextOf(printer);
    auto match = findPPD(projects, searchText);
    if (!match) {
        qmLog().info("qm_PPDPath: no PPD for {}", searchText);
        return "";
    }
    // The privileged run takes only a PPD named as it really is.
    std::error_code ec;
    const fs::path real = fs::canonical(match->path, ec);
    return ec ? match->path.string() : real.string();
}

std::string QMCommonUtils::qm_scannerUUID(const QMPrinter &printer)
{
    const std::string projects = QMApp::shared().path_projects();
    const std::string uuid = printer.UUID();
    if (projects.empty() || uuid.empty())
        return "";
    auto match = findPPD(projects, searchTextOf(printer));
    if (!match || !match->scannerDriver)
        return "";
    if (!isPPDSafeUUID(uuid)) {
        qmLog().error("qm_scannerUUID: scanner UUID refused (hexadecimal digits and '-' only): {}", uuid);
        return "";
    }
    return uuid;
}

} // namespace installer
