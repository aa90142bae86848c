#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string makeUserTempDir();

std::string errnoText(const std::string &what, int err) { return what + ": " + std::strerror(err); }

// Lexical normalisation of an absolute path; throws when ".." climbs above "/".
std::string normalise(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                throw PathError("path escapes the root: " + std::string(path));
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

// A folder we may keep private files in: a real folder (not a link), owned by
// us, not writable by group or others (and, when strict, mode exactly 0700).
bool trustedDir(const std::string &path, bool strict, std::string *why)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (why)
            *why = errnoText(path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (why)
            *why = path + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (why)
            *why = path + " belongs to another user";
        return false;
    }
    mode_t perm = st.st_mode & 07777;
    if (strict ? perm != 0700 : (perm & 022) != 0) {
        if (why)
            *why = path + " is open to other users";
        return false;
    }
    return true;
}

std::string makeUserTempDir()
{
    if (const char *t = std::getenv("TMPDIR"); t && *t == '/') {
        std::string dir(t);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (trustedDir(dir, false, nullptr))
            return dir;
    }

    return ensurePrivateDir("/tmp/kelmar-" + std::to_string(geteuid()));
}

} // namespace

std::string root()
{
    const char *r = std::getenv("KELMAR_ROOT");
    if (!r || !*r)
        return {};
    std::string s(r);
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == "/")
        return {};
    return s;
}

const std::vector<FixedLocation> &fixedLocations()
{
    // The install folders come from the build (platform/paths/CMakeLists.txt):
    // the same ones the install rules use.
    static const std::vector<FixedLocation> table = {
        // The product's global scanner lock: in a folder that the packages
        // make and only root writes to (tmpfiles.d), where nobody can put a
        // file of their own in its place; taken by every user who scans.
        {"/tmp/kvt3190.locker", "/run/lock/kelmar/kvt3190.locker"},
        {"/Library/Printers/Kelmar/Agents/ProductModules/product.cfg", KELMAR_INSTALL_SYSCONFDIR "/kelmar/product.cfg"},
        {"/Library/Printers/Kelmar/Agents/ProductModules", KELMAR_INSTALL_LIBDIR "/modules"},
        {"/Library/Printers/Kelmar/Agents/kvt3190/kvt3190summo.app", KELMAR_INSTALL_LIBDIR "/summo"},
        {"/Library/Printers/Kelmar/Agents", KELMAR_INSTALL_LIBDIR},
        {"/Library/Printers/Kelmar", KELMAR_INSTALL_DATADIR},
        {"/Library/Caches", KELMAR_INSTALL_LOGDIR},
    };
    return table;
}

std::string installedPath(std::string_view fixedPath)
{
    if (fixedPath.find('\0') != std::string_view::npos)
        throw PathError("path holds a NUL byte");
    std::string path = normalise(fixedPath);
    for (const auto &row : fixedLocations()) {
        if (path.compare(0, row.fixed.size(), row.fixed) != 0)
            continue;
        if (path.size() == row.fixed.size())
            return row.installed;
        if (path[row.fixed.size()] == '/')
            return row.installed + path.substr(row.fixed.size());
    }
    return path;
}

std::string resolveIn(std::string_view rootPath, std::string_view fixedPath)
{
    if (rootPath.find('\0') != std::string_view::npos)
        throw PathError("root holds a NUL byte");
    std::string base(rootPath);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string rel = installedPath(fixedPath);
    if (rel.empty())
        return base.empty() ? "/" : base;
    return base + rel;
}

std::string resolve(std::string_view fixedPath) { return resolveIn(root(), fixedPath); }

std::string ensurePrivateDir(const std::string &path)
{
    if (path.find('\0') != std::string::npos)
        throw PathError("path holds a NUL byte");
    if (mkdir(path.c_str(), 0700) == 0) {
        // A restrictive umask must not leave our own folder unusable.
        if (chmod(path.c_str(), 0700) != 0)
            throw PathError(errnoText("cannot set the mode of " + path, errno));
    } else if (errno != EEXIST) {
        throw PathError(errnoText("cannot create " + path, errno));
    }
    std::string why;
    if (!trustedDir(path, true, &why))
        throw PathError("refusing private folder: " + why);
    return path;
}

std::string userTempDir()
{
    // Checked on every call (a few stat calls): the folder may have been
    // removed or replaced since, and $TMPDIR may have changed.
    return makeUserTempDir();
}

std::string makePrivateDir(std::string_view prefix)
{
    std::string tmpl = userTempDir();
    if (tmpl.back() != '/')
        tmpl += '/';
    std::string name = safeFileName(prefix);
    if (name.size() > 200)
        name.resize(200);
    tmpl += name + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw PathError(errnoText("cannot create a folder in " + userTempDir(), errno));
    return std::string(buf.data());
}

std::string safeFileName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_' || c == ' ' || c == '@';
        out += ok ? static_cast<char>(c) : '_';
    }
    // No surrounding spaces, no leading dots (hidden files, "." and "..").
    std::size_t b = out.find_first_not_of(' ');
    std::size_t e = out.find_last_not_of(' ');
    out = (b == std::string::npos) ? std::string() : out.substr(b, e - b + 1);
    for (char &c : out) {
        if (c != '.')
            break;
        c = '_';
    }
    if (out.size() > 255)
        out.resize(255);
    if (out.empty())
        out = "_";
    return out;
}

} // namespace platform
