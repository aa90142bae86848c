// Test surroundings of the status monitor: a module folder with product.cfg
// and a series folder, a fake clock with queues, scripted status requests and
// a window that records what it was asked to do.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lookout/QMPrinter.h"
#include "testenv/temp_dir.h"

namespace lookout::test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Status table of the test model "KX-100" (series "9346").
inline const char *kStrings = R"(
"0x30100010_title" = "Paper jam";
"0x30100010_resume" = "Open the rear cover. %Text% sheets.";
"0x30100010_gif" = "jam";
"0x30100011_title" = "Cover open";
"0x30100011_resume" = "Close the cover.";
"0x30100011_gif" = "cover.gif";
"0x30100012_title" = "Toner low";
"0x30100012_resume" = "Order toner %Text% %@.";
"0x3010300C_title" = "Black toner empty";
"0x3010300C_resume" = "Replace the black toner.";
"0x30100020_title" = "Jam and cover";
"0x30100020_gif" = "both";
"0x30100030_resume" = "No title here.";
"0x30100066_title" = "Warming up";
"sheets2" = "2";
"extra_resume" = "See the manual.";
"Power_Off_gif" = "off.gif";
)";

class ModelFolder
{
public:
    // colorType: the entry's color_type; version: LK_dynamic_version (-1: none).
    explicit ModelFolder(const std::string &colorType = "K", int version = 0, const std::string &rules = "")
    {
        std::string entry = R"({"device_name": "KX-100", "series_name": "9346", "ResourcesDir": "KX-100",
            "color_type": ")"
            + colorType + R"(", "PurchaseButtonTitle": "Buy toner")";
        if (version >= 0)
            entry += R"(, "LK_dynamic_version": )" + std::to_string(version);
        entry += "}";
        writeFile(dir() / "product.cfg",
            R"({"printer_info": [)" + entry
                + R"(, {"device_name": "KX-200", "series_name": "9999", "ResourcesDir": "KX-200"}]})");
        writeFile(series() / "Strings/zh-Hans.lproj/LK.strings", kStrings);
        writeFile(series() / "GifData.strings", R"("0x30100012_gif" = "low";)");
        writeFile(series() / "KX-100/KX-100.png", "png");
        if (!rules.empty())
            writeFile(series() / "Other/special_status.cfg", rules);
        fs::create_directories(series() / "Other");
    }
    fs::path dir() const { return dir_.path(); }
    fs::path series() const { return dir() / "9346"; }

private:
    kelmar::testenv::TempDir dir_ {"lookout-models"};
};

// A fake monotonic clock driving every queue of the test in one thread.
// Tasks may be queued from other threads (replies of the framework); they
// run only when the test moves the clock.
class FakeRuntime : public PollRuntime, public std::enable_shared_from_this<FakeRuntime>
{
public:
    Millis now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::shared_ptr<PollQueue> makeSerialQueue(const std::string &label) override
    {
        labels.push_back(label);
        return std::make_shared<Queue>(*this);
    }
    void afterOnMain(Millis delay, Task task) override { add(delay, std::move(task)); }

    // Runs every task due up to now + step, in time order.
    void advance(Millis step)
    {
        Millis end;
        {
            std::lock_guard lock(mutex_);
            end = now_ + step;
        }
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                auto it = tasks_.begin();
                if (it == tasks_.end() || it->first.first > end)
                    break;
                now_ = std::max(now_, it->first.first);
                task = std::move(it->second);
                tasks_.erase(it);
            }
            task();
        }
        std::lock_guard lock(mutex_);
        now_ = end;
    }
    void runDue() { advance(Millis(0)); }
    // Drops every waiting task (they hold the printers that scheduled them).
    void clear()
    {
        std::map<std::pair<Millis, uint64_t>, Task> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    std::size_t pending() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    std::vector<std::string> labels;

private:
    struct Queue : PollQueue
    {
        explicit Queue(FakeRuntime &r)
            : runtime(r)
        {
        }
        void async(Task task) override { runtime.add(Millis(0), std::move(task)); }
        void after(Millis delay, Task task) override { runtime.add(delay, std::move(task)); }
        FakeRuntime &runtime;
    };
    void add(Millis delay, Task task)
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace(std::make_pair(now_ + delay, seq_++), std::move(task));
    }
    mutable std::mutex mutex_;
    Millis now_ {0};
    uint64_t seq_ = 0;
    std::map<std::pair<Millis, uint64_t>, Task> tasks_;
};

// Requests answered by the test: each request waits for reply().
class ScriptedRequests : public StatusRequests
{
public:
    struct Request
    {
        Millis at;
        std::string target; // URI or host
        std::string oid;
        qmc::QMCInfoCallback callback;
    };
    explicit ScriptedRequests(std::shared_ptr<FakeRuntime> runtime)
        : runtime_(std::move(runtime))
    {
    }
    void usbStatus(const std::string &uri, qmc::QMCInfoCallback callback) override
    {
        requests.push_back({runtime_->now(), uri, "", std::move(callback)});
    }
    void networkStatus(const std::string &host, uint16_t, const std::string &oid, const std::string &,
        qmc::QMCInfoCallback callback) override
    {
        requests.push_back({runtime_->now(), host, oid, std::move(callback)});
    }
    std::optional<qmc::Bytes> decode(const qmc::Bytes &raw, const std::string &) override
    {
        if (raw.empty())
            return std::nullopt;
        return qmc::Bytes(raw.begin(), raw.end()); // the test's raw bytes are JSON already
    }
    // Answers the oldest open request.
    void reply(const std::string &json)
    {
        auto r = take();
        r.callback(qmc::Bytes(json.begin(), json.end()), qmc::QMCInfoFormatJSON, std::nullopt);
    }
    // Answers with raw status bytes for the model module to decode.
    void replyRaw(const qmc::Bytes &raw)
    {
        auto r = take();
        r.callback(raw, qmc::QMCInfoFormatRAW, std::nullopt);
    }
    void fail(const std::string &domain, int64_t code = 1)
    {
        auto r = take();
        r.callback({}, qmc::QMCInfoFormatNone, qmc::QMCError(domain, code));
    }
    std::size_t open() const { return requests.size() - answered_; }
    std::vector<Request> requests;

private:
    Request take()
    {
        Request r = requests.at(answered_++);
        return r;
    }
    std::shared_ptr<FakeRuntime> runtime_;
    std::size_t answered_ = 0;
};

// The window: "show <title>|<help>|<gif>|C M Y K" and "close" in call order.
class RecordingView : public StatusView
{
public:
    void showViewWithModel(const QMMessageModel &model) override
    {
        std::lock_guard lock(mutex_);
        models.push_back(model);
        events.push_back("show " + model.errorTitle + "|" + model.errorHelpMessage + "|"
            + fs::path(model.errorAnimatesPath).filename().string() + "|" + std::to_string(model.cyan) + " "
            + std::to_string(model.magenta) + " " + std::to_string(model.yellow) + " " + std::to_string(model.black));
    }
    void async_closeView() override
    {
        std::lock_guard lock(mutex_);
        events.push_back("close");
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        auto out = std::move(events);
        events.clear();
        return out;
    }
    std::vector<QMMessageModel> models;

private:
    std::mutex mutex_;
    std::vector<std::string> events;
};

} // namespace lookout::test
