#include "uninstaller/Removal/Packages.h"

#include <algorithm>
#include <sstream>

#include "platform/system/process.h"

namespace uninstaller::removal {

namespace {

constexpr const char *kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char *kDpkg = "/usr/bin/dpkg";

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

platform::system::RunResult query(std::vector<std::string> argv)
{
    platform::system::RunOptions options;
    options.limit = std::chrono::minutes(2);
    options.maxOutput = 16u << 20;
    options.newSession = true;
    argv.insert(argv.begin(), kDpkgQuery);
    return platform::system::runProgram(argv, options);
}

} // namespace

std::string owningPackage(const std::string &file, const std::vector<std::string> &packages)
{
    if (packages.empty())
        return {};
    // "name[:arch][, name...]: /path"; diversion lines say "diversion by".
    for (const auto &line : lines(query({"--search", file}).out)) {
        const auto colon = line.rfind(": ");
        if (colon == std::string::npos || line.compare(colon + 2, std::string::npos, file) != 0
            || line.rfind("diversion by", 0) == 0)
            continue;
        std::istringstream owners(line.substr(0, colon));
        for (std::string owner; std::getline(owners >> std::ws, owner, ',');) {
            owner = owner.substr(0, owner.find(':'));
            if (std::find(packages.begin(), packages.end(), owner) != packages.end())
                return owner;
        }
    }
    return {};
}

std::vector<std::string> installedPackages(const std::vector<std::string> &packages)
{
    if (packages.empty())
        return {};
    std::vector<std::string> argv {"--show", "--showformat=${Package}\t${db:Status-Status}\n"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    // Unknown names make dpkg-query end with 1; the known ones are listed.
    std::vector<std::string> present;
    const auto shown = lines(query(argv).out);
    for (const auto &name : packages) {
        for (const auto &line : shown) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos || line.compare(0, tab, name) != 0)
                continue;
            const std::string status = line.substr(tab + 1);
            if (!status.empty() && status != "not-installed" && status != "config-files")
                present.push_back(name);
            break;
        }
    }
    return present;
}

std::vector<std::string> packageFiles(const std::vector<std::string> &packages)
{
    if (packages.empty())
        return {};
    std::vector<std::string> argv {"--listfiles"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    std::vector<std::string> files;
    for (auto &line : lines(query(argv).out))
        if (!line.empty() && line[0] == '/')
            files.push_back(std::move(line));
    return files;
}

bool removePackages(const std::vector<std::string> &packages, std::string &output, bool simulate)
{
    std::vector<std::string> argv {kDpkg, "--remove"};
    if (simulate)
        argv.insert(argv.begin() + 1, "--simulate");
    argv.insert(argv.end(), packages.begin(), packages.end());
    platform::system::RunOptions options;
    options.limit = std::chrono::minutes(30);
    options.newSession = true;
    options.setEnv = {{"DPKG_FRONTEND_LOCKED", "1"}};
    const auto run = platform::system::runProgram(argv, options);
    output = run.out + run.err;
    if (!run.succeeded() && run.err.empty())
        output += "dpkg --remove: " + platform::system::describe(run) + "\n";
    return run.succeeded();
}

} // namespace uninstaller::removal
