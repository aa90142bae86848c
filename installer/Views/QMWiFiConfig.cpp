#include "installer/Views/QMWiFiConfig.h"

#include <atomic>

#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/QMCommand.h"
#include "appkit/QMUtility.h"
#include "appkit/QMWiFiFieldRules.h"
#include "appkit/QMWiFiPayload.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {
uint16_t bigEndian(const std::vector<uint8_t> &bytes, std::size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}
} // namespace

std::optional<WiFiConfigResult> judgeSetWiFiHead(const std::vector<uint8_t> &head, uint32_t *dataSize)
{
    if (head.size() < 8)
        return WiFiConfigResult::failed;
    if (bigEndian(head, 2) != qm::kACLSetWiFi)
        return WiFiConfigResult::wrongEcho;
    if (dataSize)
        *dataSize = bigEndian(head, 6);
    switch (bigEndian(head, 4)) {
    case 1:
        return std::nullopt;
    case 0xFFFF:
        return WiFiConfigResult::interfaceOff;
    default:
        return WiFiConfigResult::failed;
    }
}

std::string wifiFieldsProblem(const std::string &ssid, const std::string &password)
{
    if (!qm::isSafe(ssid))
        return "请输入网络名称。"; // enter the network name
    if (!qm::isVaileSSID(ssid))
        return "网络名称含有换行符等控制字符，打印机无法使用，请删除后重试。"; // a line end or other control character
    if (ssid.size() > qm::kWiFiMaxSSIDBytes)
        return "网络名称超过32字节，打印机无法保存，请使用较短的网络名称。"; // more than 32 bytes
    if (password.size() > qm::kWiFiMaxPasswordBytes)
        return "密码超过31字节，打印机无法保存，请使用较短的密码。"; // more than 31 bytes
    return {};
}

std::vector<uint8_t> setWiFiRequest(const std::string &ssid, const platform::Secret &password)
{
    if (!wifiFieldsProblem(ssid, password.reveal()).empty())
        return {};
    const qm::WiFiPayload payload = qm::makeWiFiPayload(ssid, password.reveal(), qm::kWiFiSeparatorInstaller);
    if (!payload)
        return {};
    return qm::QMCommand::PJLWithCMD(qm::kACLSetWiFi, payload.bytes);
}

void sendSetWiFi(const std::string &uri, const std::vector<uint8_t> &request,
    std::function<void(std::optional<WiFiConfigResult>)> done)
{
    // The command id and the printer only: the payload holds the password.
    qmLog().info("send ACL:0x{:X} to {}", unsigned(qm::kACLSetWiFi), uri);
    struct State
    {
        std::atomic<bool> reported {false}, headSeen {false}, accepted {false};
        std::function<void(std::optional<WiFiConfigResult>)> done;
        void report(std::optional<WiFiConfigResult> r)
        {
            if (!reported.exchange(true))
                done(r);
        }
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    auto printer = qmc::QMCUSBPrinter::initWithURI(uri);
    printer->IOKit_sendACLWithData(
        request, qmc::kACLHeadSize, kSetWiFiTimeoutMs,
        [state](const qmc::Bytes &head, uint32_t *dataSize, char *) {
            state->headSeen = true;
            const auto verdict = judgeSetWiFiHead(head, dataSize);
            qmLog().info("recv ACL head of {} bytes -> {}", head.size(), verdict ? int(*verdict) : -1);
            if (verdict)
                state->report(verdict);
            else
                state->accepted = true;
        },
        [state](const qmc::Bytes &, const std::optional<qmc::QMCError> &error) {
            if (error)
                qmLog().info("set Wi-Fi exchange: {}", error->description());
            if (state->accepted)
                state->report(std::nullopt);
            else
                state->report(WiFiConfigResult::failed);
        });
}

std::shared_ptr<QMPrinter> qm_isExistPrinterBySN(const std::string &sn, const QMPrinterList &list)
{
    if (sn.empty())
        return nullptr;
    for (const auto &p : list)
        if (p && p->m_net() && p->m_net()->SN() == sn && !p->UUID().empty())
            return p;
    return nullptr;
}

QMSNSearch::Discovery QMSNSearch::dataSourceDiscovery()
{
    return {[](std::function<void(const QMPrinterList &)> report) {
                QMPrinterDataSource::qm_startSearchPrinters(
                    kChannelNet, [report = std::move(report)](uint64_t, const QMPrinterList &list) {
                        platform::dispatch::mainQueue().async([report, list] { report(list); });
                    });
            },
        [] { QMPrinterDataSource::qm_stopSearchPrinter(kChannelNet); }};
}

QMSNSearch::QMSNSearch(Discovery discovery)
    : discovery_(std::move(discovery))
{
}

QMSNSearch::~QMSNSearch() { cancel(); }

void QMSNSearch::start(const std::string &sn, Done done)
{
    cancel();
    sn_ = sn;
    done_ = std::move(done);
    remainSec_ = kSearchSeconds;
    qmLog().info("search the network for {}", sn);
    // A list reported after this search ended is dropped.
    auto token = std::make_shared<int>(0);
    token_ = token;
    if (discovery_.start)
        discovery_.start([this, weak = std::weak_ptr<int>(token)](const QMPrinterList &list) {
            if (weak.lock())
                report(list);
        });
}

void QMSNSearch::tick()
{
    if (!done_)
        return;
    if (remainSec_ <= 0) {
        finish(WiFiConfigResult::notFound, nullptr);
        return;
    }
    remainSec_ -= 1;
}

void QMSNSearch::report(const QMPrinterList &list)
{
    if (!done_)
        return;
    if (auto p = qm_isExistPrinterBySN(sn_, list)) {
        p->setType_install(kInstallWiFi);
        finish(WiFiConfigResult::found, p);
    }
}

void QMSNSearch::cancel()
{
    if (!done_)
        return;
    done_ = nullptr;
    token_.reset();
    remainSec_ = 0;
    if (discovery_.stop)
        discovery_.stop();
}

void QMSNSearch::finish(WiFiConfigResult result, std::shared_ptr<QMPrinter> printer)
{
    auto done = std::move(done_);
    done_ = nullptr;
    token_.reset();
    remainSec_ = 0;
    if (discovery_.stop)
        discovery_.stop();
    done(result, std::move(printer));
}

} // namespace installer
