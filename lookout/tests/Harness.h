// One watched printer of the test model on a fake clock.
#pragma once

#include "LookoutFixtures.h"

namespace lookout::test {

struct Harness
{
    explicit Harness(const std::string &colorType = "K", int version = 0, const std::string &rules = "",
        const std::string &uri = "usb://Kelmar/KX-100?serial=1")
        : models(colorType, version, rules)
    {
        app = std::make_shared<QMApp>(models.dir(), "9346");
        printer = QMPrinter::initWithPrinterInfo({"Kelmar KX-100 Series", "Office", uri, "KX100"}, context());
    }
    ~Harness()
    {
        // Waiting tasks and open requests hold their printers, which hold
        // the runtime and the requests: let go of them.
        runtime->clear();
        requests->requests.clear();
    }
    PrinterContext context()
    {
        PrinterContext c;
        c.app = app;
        c.requests = requests;
        c.view = view;
        c.runtime = runtime;
        c.removePrinter = [this](const std::string &name, const QMPrinter *) { removed.push_back(name); };
        c.localized = [this](const std::string &key) {
            auto it = texts.find(key);
            return it == texts.end() ? key : it->second;
        };
        return c;
    }
    // Starts polling and issues the first request.
    void start()
    {
        printer->start();
        runtime->runDue();
    }
    // Answers the open request, then lets the clock reach the next one.
    void answer(const std::string &json)
    {
        requests->reply(json);
        runtime->runDue();
    }
    void next() { runtime->advance(Millis(QMPrinter::kPeriodMs)); }
    bool polling() const { return printer->snapshot().polling; }

    ModelFolder models;
    std::shared_ptr<QMApp> app;
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<ScriptedRequests> requests = std::make_shared<ScriptedRequests>(runtime);
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::map<std::string, std::string> texts;
    std::vector<std::string> removed;
    std::shared_ptr<QMPrinter> printer;
};

} // namespace lookout::test
