#include "platform/settings/settings.h"

#include "platform/paths/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform {

struct Settings::Data
{
    nlohmann::json root = nlohmann::json::object();
    std::string path;
    std::string problem; // why the file could not be used; empty when it was, or is absent
};

namespace {

// Settings files are small; anything bigger is not ours.
constexpr std::size_t kMaxSettingsBytes = 4u * 1024 * 1024;

std::mutex globalMutex;
std::shared_ptr<const Settings::Data> globalData;

std::shared_ptr<const Settings::Data> parse(std::string_view text, std::string path)
{
    auto data = std::make_shared<Settings::Data>();
    data->path = std::move(path);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error &e) {
        // Only the place: the parser's own text quotes what it read, which
        // may be a secret.
        throw SettingsError("settings are not valid JSON (at byte " + std::to_string(e.byte) + ")" +
                            (data->path.empty() ? "" : ": " + data->path));
    }
    if (!j.is_object())
        throw SettingsError("settings are not a JSON object" + (data->path.empty() ? "" : ": " + data->path));
    data->root = std::move(j);
    return data;
}

std::string settingsPath()
{
    if (const char *p = std::getenv("KELMAR_SETTINGS"); p && *p)
        return p;
    return resolve("/etc/kelmar/settings.json");
}

// Reads the whole file open at `fd` and closes it, refusing one beyond
// kMaxSettingsBytes before it fills memory; a failed read gives the system's
// reason.
std::string readBounded(int fd, const std::string &path)
{
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SettingsError("cannot read settings file " + path + ": " + std::strerror(errno));
        if (n == 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxSettingsBytes)
            throw SettingsError("settings file too large: " + path);
    }
}

// A missing file is no settings. One that is there but cannot be read or
// parsed (a file an administrator keeps from the user, a typing error) is
// reported with its path and the reason, and the defaults stand in; callers
// whose default is a public secret ask loadProblem() before using it.
std::shared_ptr<const Settings::Data> loadGlobal()
{
    auto empty = std::make_shared<Settings::Data>();
    empty->path = settingsPath();
    const int fd = ::open(empty->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return empty;
    try {
        if (fd < 0)
            throw SettingsError("cannot read settings file " + empty->path + ": " + std::strerror(errno));
        return parse(readBounded(fd, empty->path), empty->path);
    } catch (const SettingsError &e) {
        empty->problem = e.what();
        std::cerr << "kelmar: " << empty->problem << "; the built-in defaults are used\n";
        return empty;
    }
}

// Exact top-level key first, then a dotted path through nested objects.
const nlohmann::json *lookup(const nlohmann::json &root, std::string_view key)
{
    if (auto it = root.find(std::string(key)); it != root.end())
        return &*it;
    const nlohmann::json *node = &root;
    std::size_t i = 0;
    while (true) {
        std::size_t dot = key.find('.', i);
        std::string part(key.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i));
        if (!node->is_object())
            return nullptr;
        auto it = node->find(part);
        if (it == node->end())
            return nullptr;
        node = &*it;
        if (dot == std::string_view::npos)
            return node;
        i = dot + 1;
    }
}

} // namespace

Secret::~Secret()
{
    // Do not leave the value in freed memory.
    volatile char *p = value_.data();
    for (std::size_t i = 0; i < value_.size(); ++i)
        p[i] = 0;
}

std::ostream &operator<<(std::ostream &os, const Secret &) { return os << "***"; }

Settings::Settings()
    : data_(std::make_shared<Data>())
{
}

Settings &Settings::instance()
{
    static Settings global = [] {
        Settings s;
        s.isGlobal_ = true;
        s.data_.reset();
        return s;
    }();
    return global;
}

void Settings::loadInstanceFromJson(std::string_view jsonText)
{
    auto data = parse(jsonText, {});
    std::lock_guard lock(globalMutex);
    globalData = std::move(data);
}

void Settings::resetInstance()
{
    std::lock_guard lock(globalMutex);
    globalData.reset();
}

Settings Settings::fromJson(std::string_view jsonText)
{
    Settings s;
    s.data_ = parse(jsonText, {});
    return s;
}

Settings Settings::fromFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SettingsError("cannot read settings file: " + path);
    Settings s;
    s.data_ = parse(readBounded(fd, path), path);
    return s;
}

std::shared_ptr<const Settings::Data> Settings::snapshot() const
{
    if (!isGlobal_)
        return data_;
    std::lock_guard lock(globalMutex);
    if (!globalData)
        globalData = loadGlobal();
    return globalData;
}

bool Settings::has(std::string_view key) const { return lookup(snapshot()->root, key) != nullptr; }

std::optional<std::string> Settings::getString(std::string_view key) const
{
    auto d = snapshot();
    const auto *v = lookup(d->root, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

std::string Settings::getString(std::string_view key, std::string_view defaultValue) const
{
    auto v = getString(key);
    return v ? *v : std::string(defaultValue);
}

std::optional<std::int64_t> Settings::getInt(std::string_view key) const
{
    auto d = snapshot();
    const auto *v = lookup(d->root, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer()) {
        // Unsigned values beyond int64 are out of range, not wrapped.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    return std::nullopt;
}

std::int64_t Settings::getInt(std::string_view key, std::int64_t defaultValue) const
{
    return getInt(key).value_or(defaultValue);
}

std::optional<double> Settings::getDouble(std::string_view key) const
{
    auto d = snapshot();
    const auto *v = lookup(d->root, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

double Settings::getDouble(std::string_view key, double defaultValue) const
{
    return getDouble(key).value_or(defaultValue);
}

std::optional<bool> Settings::getBool(std::string_view key) const
{
    auto d = snapshot();
    const auto *v = lookup(d->root, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

bool Settings::getBool(std::string_view key, bool defaultValue) const { return getBool(key).value_or(defaultValue); }

std::optional<Secret> Settings::getSecret(std::string_view key) const
{
    auto v = getString(key);
    if (!v)
        return std::nullopt;
    return Secret(std::move(*v));
}

Secret Settings::getSecret(std::string_view key, std::string_view defaultValue) const
{
    auto v = getSecret(key);
    return v ? std::move(*v) : Secret(std::string(defaultValue));
}

std::string Settings::sourcePath() const { return snapshot()->path; }

std::string Settings::loadProblem() const { return snapshot()->problem; }

} // namespace platform
