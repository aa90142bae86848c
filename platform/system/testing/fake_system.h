// A System for tests: records every call in order and answers as scripted.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/system/system.h"

namespace platform::system::testing {

class FakeSystem final : public System
{
public:
    // Calls as "reloadAgent <path>", "stopService <name>", "restartService <name>", "open <target>",
    // "openSettings <n>", "openHelper <n>".
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void setProfile(std::string text)
    {
        std::lock_guard lock(mutex_);
        profile_ = std::move(text);
    }
    // Every later call answers with this success flag.
    void setSucceeds(bool ok)
    {
        std::lock_guard lock(mutex_);
        ok_ = ok;
    }

    Outcome reloadAgent(const std::string &unitPath) override { return record("reloadAgent " + unitPath); }
    Outcome stopService(const std::string &name) override { return record("stopService " + name); }
    Outcome restartService(const std::string &name) override { return record("restartService " + name); }
    std::string systemProfile() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("systemProfile");
        return profile_;
    }
    Outcome open(const std::string &target) override { return record("open " + target); }
    Outcome openSettings(SettingsPane pane) override
    {
        return record("openSettings " + std::to_string(static_cast<int>(pane)));
    }
    Outcome openHelper(HelperApp app) override { return record("openHelper " + std::to_string(static_cast<int>(app))); }

private:
    Outcome record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return {ok_, call};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string profile_;
    bool ok_ = true;
};

} // namespace platform::system::testing
