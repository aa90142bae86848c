// A printer behind the filter's request interface, for the command loop's
// tests: it records what the filter asked and answers as told.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "commandfilter/PrinterRequests.h"

namespace commandtoqm::test {

struct SeenRequest
{
    std::string road; // "usb" or "net"
    std::string target; // URI or address
    std::string OID, model;
    std::shared_ptr<qmc::QMCSNMP> snmp;
};

class FakePrinter : public PrinterRequests
{
public:
    // How the printer answers one request: with data, an error, both empty,
    // or not at all (the callback is kept for later).
    struct Answer
    {
        qmc::Bytes data;
        std::optional<qmc::QMCError> error;
        bool silent = false;
    };

    void answerWith(std::vector<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_ = std::move(answers);
    }
    static Answer json(const std::string &text) { return {qmc::Bytes(text.begin(), text.end()), std::nullopt}; }

    void setUpFramework(const FilterPaths &paths) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setUps_.push_back(paths);
    }
    void requestUSBStatus(const std::string &uri, qmc::QMCInfoCallback callback) override
    {
        answer({"usb", uri, "", "", nullptr}, std::move(callback));
    }
    void requestNetworkStatus(const std::string &address, const std::shared_ptr<qmc::QMCSNMP> &snmp,
        const std::string &OID, const std::string &model, qmc::QMCInfoCallback callback) override
    {
        answer({"net", address, OID, model, snmp}, std::move(callback));
    }

    std::vector<SeenRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<FilterPaths> setUps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return setUps_;
    }
    // Answers a request that was left without one.
    void answerLate(const Answer &answer)
    {
        qmc::QMCInfoCallback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = std::move(held_.front());
            held_.erase(held_.begin());
        }
        callback(answer.data, answer.data.empty() ? 0 : 2, answer.error);
    }

private:
    void answer(SeenRequest seen, qmc::QMCInfoCallback callback)
    {
        Answer a;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(seen));
            if (!answers_.empty()) {
                a = answers_.front();
                answers_.erase(answers_.begin());
            } else {
                a.silent = true;
            }
            if (a.silent) {
                held_.push_back(std::move(callback));
                return;
            }
        }
        callback(a.data, a.error ? 0 : 2, a.error);
    }

    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<SeenRequest> requests_;
    std::vector<FilterPaths> setUps_;
    std::vector<qmc::QMCInfoCallback> held_;
};

} // namespace commandtoqm::test
