#include "appkit/Bundle.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

// One language folder and the tables read from it so far.
struct Bundle::Folder
{
    std::string path;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const StringsTable>, std::less<>> tables;

    std::shared_ptr<const StringsTable> table(std::string_view name)
    {
        std::lock_guard lock(mutex);
        auto it = tables.find(name);
        if (it != tables.end())
            return it->second;
        // A table that is missing or malformed answers like an empty one.
        auto parsed = readStringsFile(path + "/" + std::string(name) + ".strings");
        auto t = std::make_shared<const StringsTable>(parsed ? std::move(*parsed) : StringsTable {});
        tables.emplace(std::string(name), t);
        return t;
    }
};

namespace {

std::string defaultResourcePath()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "resources";
    fs::path exeDir = fs::path(std::string(buf, static_cast<std::size_t>(n))).parent_path();
    std::error_code ec;
    if (fs::is_directory(exeDir / "resources", ec))
        return (exeDir / "resources").string();
    // Installed: <prefix>/bin/<program> and <prefix>/share/kelmar/resources.
    if (fs::path installed = exeDir.parent_path() / "share/kelmar/resources"; fs::is_directory(installed, ec))
        return installed.string();
    return (exeDir.parent_path() / "resources").string();
}

// A language code names one folder: no separators, no "." or "..".
bool plainCode(std::string_view code)
{
    if (code.empty() || code == "." || code == ".." || code.size() > 64)
        return false;
    for (char c : code)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

// "zh_CN.UTF-8@x" -> folder codes in the order they are tried.
void addPosixLocale(std::string_view loc, std::vector<std::string> &out)
{
    auto cut = loc.find_first_of(".@");
    if (cut != std::string_view::npos)
        loc = loc.substr(0, cut);
    if (loc.empty() || loc == "C" || loc == "POSIX")
        return;
    std::string lang(loc.substr(0, loc.find('_')));
    std::string region = loc.find('_') == std::string_view::npos ? "" : std::string(loc.substr(loc.find('_') + 1));
    auto add = [&](std::string c) {
        for (auto &e : out)
            if (e == c)
                return;
        out.push_back(std::move(c));
    };
    if (lang == "zh") {
        bool traditional = region == "TW" || region == "HK" || region == "MO";
        add(traditional ? "zh-Hant" : "zh-Hans");
    }
    if (!region.empty()) {
        add(lang + "-" + region);
        add(lang + "_" + region);
    }
    add(lang);
}

} // namespace

Bundle &Bundle::main()
{
    static Bundle bundle(defaultResourcePath());
    return bundle;
}

Bundle::Bundle(std::string resourcePath)
    : resourcePath_(std::move(resourcePath))
{
}

std::string Bundle::resourcePath() const
{
    std::lock_guard lock(mutex_);
    return resourcePath_;
}

void Bundle::setResourcePath(std::string path)
{
    std::lock_guard lock(mutex_);
    resourcePath_ = std::move(path);
    chosen_.reset();
    folders_.clear();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const
{
    std::string file(name);
    if (!type.empty())
        file += "." + std::string(type);
    if (!plainCode(file))
        return std::nullopt;
    fs::path p = fs::path(resourcePath()) / file;
    std::error_code ec;
    if (!fs::exists(p, ec))
        return std::nullopt;
    return p.string();
}

std::shared_ptr<Bundle::Folder> Bundle::folderFor(const std::string &code) const
{
    auto path = pathForResource(code, "lproj");
    std::error_code ec;
    if (!path || !fs::is_directory(*path, ec))
        return nullptr;
    std::lock_guard lock(mutex_);
    auto it = folders_.find(code);
    if (it != folders_.end())
        return it->second;
    auto f = std::make_shared<Folder>();
    f->path = *path;
    folders_.emplace(code, f);
    return f;
}

bool Bundle::showLanguage(std::optional<std::string_view> code)
{
    std::shared_ptr<Folder> folder;
    if (code && plainCode(*code))
        folder = folderFor(std::string(*code));
    std::lock_guard lock(mutex_);
    chosen_ = folder;
    if (folder)
        chosenCode_ = std::string(*code);
    else
        chosenCode_.clear();
    return folder != nullptr;
}

std::optional<std::string> Bundle::language() const
{
    std::lock_guard lock(mutex_);
    if (!chosen_)
        return std::nullopt;
    return chosenCode_;
}

std::vector<std::string> Bundle::preferredLanguagesFromEnvironment()
{
    std::vector<std::string> out;
    if (const char *lang = std::getenv("LANGUAGE"); lang && *lang) {
        std::string_view list(lang);
        while (!list.empty()) {
            auto colon = list.find(':');
            addPosixLocale(list.substr(0, colon), out);
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char *v = std::getenv(var); v && *v) {
            addPosixLocale(v, out);
            break;
        }
    }
    return out;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view table) const
{
    std::shared_ptr<Folder> folder;
    {
        std::lock_guard lock(mutex_);
        folder = chosen_;
    }
    if (!folder) {
        auto langs = preferredLanguagesFromEnvironment();
        langs.push_back("en");
        langs.push_back("Base");
        for (const auto &l : langs)
            if ((folder = folderFor(l)))
                break;
    }
    if (table.empty())
        table = "Localizable";
    if (folder && plainCode(table)) {
        auto t = folder->table(table);
        auto it = t->find(key);
        if (it != t->end())
            return it->second;
    }
    return std::string(value.empty() ? key : value);
}

} // namespace qm
