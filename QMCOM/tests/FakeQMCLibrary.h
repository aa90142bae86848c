// A scriptable stand-in for libqmcom: answers what the test sets and records
// every call the framework makes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Private/QMCLibrary.h"

namespace qmc::test {

class FakeQMCLibrary : public QMCLibrary
{
public:
    struct LogFileCall
    {
        std::string path;
        long mask;
        int truncate;
    };
    struct CfgCall
    {
        std::optional<std::string> cfg; // nullopt: a null text was passed
        std::string modulePath;
    };

    std::string version = "9.8.7.6";
    std::map<uint32_t, std::string> errorNames;
    uint32_t setLogFileResult = 1;
    uint32_t loadCfgResult = 0;

    std::string getVersion() override { return version; }
    const char *getErrorStr(uint32_t code) override
    {
        auto it = errorNames.find(code);
        return it == errorNames.end() ? nullptr : it->second.c_str();
    }
    uint32_t setLogFile(const char *path, long levelMask, int truncate) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        logFileCalls.push_back({path ? path : "<null>", levelMask, truncate});
        return setLogFileResult;
    }
    uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        cfgCalls.push_back(
            {productCfg ? std::optional<std::string>(productCfg) : std::nullopt, modulePath ? modulePath : "<null>"});
        return loadCfgResult;
    }

    std::vector<LogFileCall> takeLogFileCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(logFileCalls, {});
    }
    std::vector<CfgCall> takeCfgCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(cfgCalls, {});
    }

private:
    std::mutex mutex;
    std::vector<LogFileCall> logFileCalls;
    std::vector<CfgCall> cfgCalls;
};

} // namespace qmc::test
