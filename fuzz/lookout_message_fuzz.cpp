// The status monitor's bytes from outside: the test tool's message (Base64 and
// AES, then its plain JSON handed to a pseudo-printer's status rules), the
// settings message and cupsd's answers about the job-event subscriptions
// (Get-Notifications, Get-Subscriptions). Byte 0 picks the road.
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <cups/ipp.h>

#include "lookout/CupsEvents.h"
#include "lookout/LookoutMonitor.h"
#include "lookout/SubscriptionMark.h"
#include "lookout/TestMessage.h"
#include "testenv/fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using namespace lookout;

const platform::Secret kKey("0123456789abcdef0123456789abcdef"), kIV("fedcba9876543210");

// Status table, combinations and ignore lists of the model "KX-100" of series "9346".
const char *kStrings = R"(
"0x30100010_title" = "Paper jam";
"0x30100010_resume" = "Open the rear cover. %Text% sheets.";
"0x30100010_gif" = "jam";
"0x30100011_title" = "Cover open";
"0x30100011_resume" = "Close the cover. %@ @%";
"0x30100020_title" = "Jam and cover";
"0x30100066_title" = "Warming up";
"sheets2" = "2";
"extra_resume" = "See the manual.";
)";
const char *kRules = R"([{"status_id": ["0x30100010", "0x30100011"], "new_id": "0x30100020", "sub_resume_id": "extra"},
    {"status_id": ["0x30100011", "0x30100066"], "sub_resume_id": "extra"}, {"status_id": "0x30100010"}, 7])";

void write(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct NoView : StatusView
{
    void showViewWithModel(const QMMessageModel &) override { }
    void async_closeView() override { }
};

struct NoRequests : StatusRequests
{
    void usbStatus(const std::string &, qmc::QMCInfoCallback) override { }
    void networkStatus(const std::string &, uint16_t, const std::string &, const std::string &,
        qmc::QMCInfoCallback) override
    {
    }
    std::optional<qmc::Bytes> decode(const qmc::Bytes &, const std::string &) override { return std::nullopt; }
};

// Queues that never run anything: the pseudo-printer never polls anyway.
struct NoRuntime : PollRuntime
{
    struct Queue : PollQueue
    {
        void async(Task) override { }
        void after(Millis, Task) override { }
    };
    Millis now() override { return Millis(0); }
    std::shared_ptr<PollQueue> makeSerialQueue(const std::string &) override { return std::make_shared<Queue>(); }
    void afterOnMain(Millis, Task) override { }
};

// A module folder of the fuzz run's own, removed at exit.
struct Models
{
    Models()
    {
        char tmpl[] = "/tmp/lookout-fuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        dir = tmpl;
        write(dir / "product.cfg",
            R"({"printer_info": [{"device_name": "KX-100", "series_name": "9346", "ResourcesDir": "KX-100",
                "color_type": "CMYK", "LK_dynamic_version": 1}]})");
        write(dir / "9346/Strings/zh-Hans.lproj/LK.strings", kStrings);
        write(dir / "9346/Other/special_status.cfg", kRules);
        write(dir / "9346/Other/ignore_status.cfg", "0x30100099\n");
        spdlog::set_level(spdlog::level::off);
        auto app = std::make_shared<QMApp>(dir.string(), "9346");
        auto view = std::make_shared<NoView>();
        auto requests = std::make_shared<NoRequests>();
        auto runtime = std::make_shared<NoRuntime>();
        monitor = std::make_unique<LookoutMonitor>(
            app, std::make_shared<UserDefaults>((dir / "defaults.json").string()),
            [=] {
                PrinterContext c;
                c.app = app;
                c.requests = requests;
                c.view = view;
                c.runtime = runtime;
                return c;
            },
            kKey, kIV);
    }
    ~Models()
    {
        monitor.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::unique_ptr<LookoutMonitor> monitor;
};

// An IPP answer read from the input's bytes.
ipp_t *readIpp(const std::string &bytes)
{
    struct Reader
    {
        const std::string &bytes;
        std::size_t at = 0;
    } reader {bytes};
    ipp_t *ipp = ippNew();
    const auto read = [](void *context, ipp_uchar_t *buffer, size_t wanted) -> ssize_t {
        auto *r = static_cast<Reader *>(context);
        const std::size_t n = std::min(wanted, r->bytes.size() - r->at);
        std::copy_n(r->bytes.data() + r->at, n, buffer);
        r->at += n;
        return static_cast<ssize_t>(n);
    };
    if (ippReadIO(&reader, read, 1, nullptr, ipp) != IPP_STATE_DATA) {
        ippDelete(ipp);
        return nullptr;
    }
    return ipp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Models models;
    kelmar::fuzz::Input in(data, size);
    const uint8_t road = in.take<uint8_t>() % 4;
    const std::string text = in.text(in.left());
    switch (road) {
    case 0:
        if (auto plain = decryptTestMessage(text, kKey, kIV))
            models.monitor->showPlainStatus(*plain);
        break;
    case 1:
        (void)readSettingsMessage(text);
        break;
    case 2:
        if (ipp_t *answer = readIpp(text)) {
            for (const auto &e : notificationEvents(answer))
                (void)e;
            for (const auto &r : subscriptionRecords(answer))
                (void)readMark(r.userData);
            ippDelete(answer);
        }
        break;
    default:
        models.monitor->showPlainStatus(text);
        break;
    }
    return 0;
}
