// The suite's settings: one JSON file under the root, read once; typed getters
// with defaults; secrets held in a type that never prints its value.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform {

// A secret value (password, key). Printing or formatting it writes "***"; the
// value is reached only through reveal().
class Secret
{
public:
    Secret() = default;
    explicit Secret(std::string value)
        : value_(std::move(value))
    {
    }
    Secret(const Secret &) = default;
    Secret(Secret &&) noexcept = default;
    Secret &operator=(const Secret &) = default;
    Secret &operator=(Secret &&) noexcept = default;
    ~Secret();

    const std::string &reveal() const { return value_; }
    bool empty() const { return value_.empty(); }
    bool operator==(const Secret &other) const { return value_ == other.value_; }

private:
    std::string value_;
};

std::ostream &operator<<(std::ostream &os, const Secret &);

// Thrown by Settings::fromJson / fromFile on unreadable or malformed input.
class SettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Immutable set of settings. Keys are either top-level names or dotted paths
// into nested objects ("snmp.v3.authPassword"); an exact top-level key wins.
// Getters return the default when the key is missing or has another type.
class Settings
{
public:
    // The process-wide settings: the file named by $KELMAR_SETTINGS, else
    // resolve("/etc/kelmar/settings.json"), read on first use. A missing file
    // gives empty settings; one that cannot be read or parsed is reported on
    // stderr with its path and the reason, and gives empty settings too
    // (loadProblem() says why).
    static Settings &instance();

    // For tests: replaces what instance() holds (throws SettingsError on bad JSON).
    static void loadInstanceFromJson(std::string_view jsonText);
    // For tests: forgets the loaded settings; the next use reads the file again.
    static void resetInstance();

    static Settings fromJson(std::string_view jsonText);
    static Settings fromFile(const std::string &path);

    Settings();

    bool has(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::string getString(std::string_view key, std::string_view defaultValue) const;
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::int64_t getInt(std::string_view key, std::int64_t defaultValue) const;
    std::optional<double> getDouble(std::string_view key) const;
    double getDouble(std::string_view key, double defaultValue) const;
    std::optional<bool> getBool(std::string_view key) const;
    bool getBool(std::string_view key, bool defaultValue) const;
    // A string setting wrapped as a Secret.
    std::optional<Secret> getSecret(std::string_view key) const;
    Secret getSecret(std::string_view key, std::string_view defaultValue) const;

    // The path the settings were read from ("" when built from text).
    std::string sourcePath() const;
    // Why the settings file could not be used (its path and the reason), or
    // "" when it was read or is absent. With a problem every getter gives its
    // default: a caller whose default is a public secret must not take it as
    // the administrator's.
    std::string loadProblem() const;

    struct Data;

private:
    std::shared_ptr<const Data> snapshot() const;
    std::shared_ptr<const Data> data_;
    bool isGlobal_ = false;
};

} // namespace platform

template <> struct fmt::formatter<platform::Secret> : fmt::formatter<std::string_view>
{
    template <typename FormatContext> auto format(const platform::Secret &, FormatContext &ctx) const
    {
        return fmt::formatter<std::string_view>::format("***", ctx);
    }
};
