// The five ACL operations of the tool. Every exchange runs on the
// framework's serial queue of the printer record it makes from the URI; the
// operations keep what the head callback saw for the data callback and
// answer on the main queue.
#include <spdlog/fmt/bin_to_hex.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/QMCommand.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "platform/dispatch/dispatch.h"

namespace lanyard {

namespace {

std::string hex(const Bytes &bytes) { return fmt::format("{:n}", spdlog::to_hex(bytes.begin(), bytes.end())); }

void onMain(std::function<void()> task) { platform::dispatch::mainQueue().async(std::move(task)); }

// What one exchange's head callback hands to its data callback (both run on
// the framework's serial queue for the exchange, one after the other).
struct Kept
{
    std::optional<Bytes> head;
    std::optional<uint16_t> result;
};

// The head callback shared by the operations: rejects what the kit's
// checkReplyHead rejects, logs every head, and lets `accept` keep what the
// command needs and set the data length.
qmc::QMC_ACLHeadCallback headCallback(
    uint16_t command, std::function<void(const Bytes &head, uint32_t *dataSize)> accept)
{
    return [command, accept = std::move(accept)](const Bytes &head, uint32_t *dataSize, char *again) {
        switch (qm::QMCommand::checkReplyHead(command, head)) {
        case qm::ACLHeadVerdict::none:
            return;
        case qm::ACLHeadVerdict::reject:
            if (head.size() >= 4 && headCommand(head) != command)
                qmLog().warn(
                    "acl 失败，失败原因：cmd not matched! send:0x{:X}, recv:0x{:X}", command, headCommand(head));
            *again = 1;
            return;
        case qm::ACLHeadVerdict::accept:
            break;
        }
        if (command == qm::kACLSetWiFi || command == qm::kACLReadAddress)
            qmLog().info("recv ACL:0x{:X}, header:{}", command, hex(head));
        else
            qmLog().info("返回 ACL:0x{:X}, headData:{}", command, hex(head));
        accept(head, dataSize);
    };
}

void logJudged(uint16_t command, const std::optional<Bytes> &head, CodeResult judged)
{
    qmLog().info("send_cmd:0x{:04X} header data:{}", command, head ? hex(*head) : std::string("(null)"));
    if (judged.code == 1)
        qmLog().error("no header data!");
    else if (judged.code == 3)
        qmLog().error("cmd not match!");
    else {
        qmLog().info("recv_cmd:0x{:X} result:0x{:X}", command, judged.result);
        qmLog().info("cb_success!");
    }
}

} // namespace

void QMManager::qm_wakeUpPrinter(const std::string &uri, uint32_t locationID, WakeCompletion complete)
{
    if (!qmc::_isSafe(uri)) {
        qmLog().error("qm_wakeUpPrinter, printerURI: {} locationID:0x{:X}", uri, locationID);
        if (complete)
            complete(false, "invalid URI!");
        return;
    }
    if (locationID == 0)
        qmLog().warn("invalid locationID!");
    const Bytes request = qm::QMCommand::PJLWithCMD(qm::kACLWake);
    qmLog().info("send ACL:0xFF21, uri:{}, data:{}", uri, hex(request));
    qmc::QMCUSBPrinter::IOKit_sendACLWithURI(uri, request, qmc::kACLHeadSize, kWakeTimeoutMs,
        headCallback(qm::kACLWake, [](const Bytes &head, uint32_t *size) { *size = headLength(head); }),
        [uri, complete](const Bytes &data, const std::optional<qmc::QMCError> &error) {
            qmLog().info("ACL:0xFF21, uri:{}, data:{}{}", uri, hex(data),
                error ? " error:" + error->description() : std::string());
            if (complete)
                onMain([complete] { complete(true, ""); });
        });
}

void QMManager::checkWiFiCapabilityFromPrinter(const std::string &uri, uint32_t locationID, ResultCompletion callBack)
{
    if (!qmc::_isSafe(uri))
        qmLog().error("checkWiFiCapabilityFromPrinter, printerURI: {} locationID:0x{:X}", uri, locationID);
    const Bytes request = qm::QMCommand::PJLWithCMD(qm::kACLWiFiCapability, {});
    qmLog().info("send ACL:0x{:X}, uri:{}, data:{}", qm::kACLWiFiCapability, uri, hex(request));
    auto kept = std::make_shared<Kept>();
    qmc::QMCUSBPrinter::IOKit_sendACLWithURI(uri, request, qmc::kACLHeadSize, kCapabilityTimeoutMs,
        headCallback(qm::kACLWiFiCapability,
            [kept](const Bytes &head, uint32_t *size) {
                kept->head = head;
                *size = headLength(head);
            }),
        [kept, callBack](const Bytes &, const std::optional<qmc::QMCError> &error) {
            onMain([kept, callBack, error] {
                if (error)
                    qmLog().error("FF81 返回错误：{}", error->domain);
                const CodeResult judged = judgeHead(qm::kACLWiFiCapability, kept->head);
                logJudged(qm::kACLWiFiCapability, kept->head, judged);
                if (callBack)
                    callBack(judged);
            });
        });
}

void QMManager::wifiConfigForPrinter(const std::string &uri, uint32_t locationID, const std::string &ssid,
    const platform::Secret &password, ResultCompletion callBack)
{
    if (!qmc::_isSafe(ssid)) {
        qmLog().error("dirty data👉🏻ssid:{}", ssid);
        return;
    }
    if (auto unfit = checkFits(ssid, password.reveal())) {
        // The pages check first; a caller that did not is refused here too.
        qmLog().error("network does not fit the printer's fields: {}",
            *unfit == qm::WiFiPayloadError::ssidTooLong ? "ssid longer than 32 bytes"
                                                        : "password longer than 31 bytes");
        return;
    }
    const Bytes request = qm::QMCommand::PJLWithCMD(qm::kACLSetWiFi, setWiFiPayload(ssid, password.reveal()));
    // Never the request's bytes: they hold the password.
    qmLog().info("send ACL:0x{:X}, uri:{}, locationID:0x{:X}", qm::kACLSetWiFi, uri, locationID);
    auto kept = std::make_shared<Kept>();
    qmc::QMCUSBPrinter::IOKit_sendACLWithURI(uri, request, qmc::kACLHeadSize, kSetWiFiTimeoutMs,
        headCallback(qm::kACLSetWiFi,
            [kept](const Bytes &head, uint32_t *size) {
                kept->result = headResult(head);
                *size = 0;
            }),
        [kept, callBack](const Bytes &data, const std::optional<qmc::QMCError> &error) {
            const CodeResult outcome = setWiFiOutcome(
                kept->result, !data.empty(), error ? std::optional<int64_t>(error->code) : std::nullopt);
            if (callBack)
                onMain([callBack, outcome] { callBack(outcome); });
        });
}

void QMManager::getIPAddressFromPrinter(const std::string &uri, uint32_t, TextCompletion callBack)
{
    const Bytes request = qm::QMCommand::PJLWithCMD(qm::kACLReadAddress);
    qmLog().info("send ACL:0x{:X}, uri:{}, data:{}", qm::kACLReadAddress, uri, hex(request));
    qmc::QMCUSBPrinter::IOKit_sendACLWithURI(uri, request, qmc::kACLHeadSize, kAddressTimeoutMs,
        headCallback(qm::kACLReadAddress,
            [](const Bytes &head, uint32_t *size) {
                if (headResult(head) != 0)
                    *size = headLength(head);
            }),
        [callBack](const Bytes &data, const std::optional<qmc::QMCError> &) {
            onMain([callBack, data] {
                if (data.empty())
                    qmLog().error("Null recv data");
                else if (data.size() < 16)
                    qmLog().error("data.length < 16");
                else {
                    const qm::AddressReply fields = qm::parseAddressReply(data);
                    qmLog().info("IPv4:{}, IPv6:{}, unstatus:{}", fields.ipv4, fields.ipv6, fields.further);
                }
                const CodeText answer = addressFromReply(data);
                if (answer.code == 0)
                    qmLog().info("IP:{}", answer.text);
                if (callBack)
                    callBack(answer);
            });
        });
}

void QMManager::printingWiFiInfoFromPrinter(
    const std::string &uri, uint32_t, const std::string &model, ResultCompletion callBack) const
{
    const Bytes request = qm::QMCommand::printWiFiPageRequest(oldAclPrinter(model));
    qmLog().info("send ACL:0x{:X}, uri:{}, data:{}", qm::kACLPrintWiFiPage, uri, hex(request));
    auto kept = std::make_shared<Kept>();
    qmc::QMCUSBPrinter::IOKit_sendACLWithURI(uri, request, qmc::kACLHeadSize, kPrintPageTimeoutMs,
        headCallback(qm::kACLPrintWiFiPage,
            [kept](const Bytes &head, uint32_t *size) {
                kept->head = head;
                *size = headLength(head);
            }),
        [kept, uri, callBack](const Bytes &data, const std::optional<qmc::QMCError> &error) {
            qmLog().info("ACL:0x{:X}, uri:{}, 最终返回 👉 data:{}{}", qm::kACLPrintWiFiPage, uri, hex(data),
                error || data.empty() ? " error:" + (error ? error->description() : std::string("no data"))
                                      : std::string());
            onMain([kept, callBack] {
                const CodeResult judged = judgeHead(qm::kACLPrintWiFiPage, kept->head);
                logJudged(qm::kACLPrintWiFiPage, kept->head, judged);
                if (callBack)
                    callBack(judged);
            });
        });
}

} // namespace lanyard
