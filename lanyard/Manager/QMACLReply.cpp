#include "lanyard/Manager/QMACLReply.h"

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace lanyard {

namespace {

uint16_t be16(std::span<const uint8_t> bytes, std::size_t at)
{
    return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
}

} // namespace

uint16_t headCommand(std::span<const uint8_t> head) { return be16(head, 2); }
uint16_t headResult(std::span<const uint8_t> head) { return be16(head, 4); }
uint16_t headLength(std::span<const uint8_t> head) { return be16(head, 6); }

CodeResult judgeHead(uint16_t command, const std::optional<Bytes> &head)
{
    if (!head || head->empty())
        return {1, 0};
    if (headCommand(*head) != command)
        return {3, 0};
    return {0, headResult(*head)};
}

CodeResult setWiFiOutcome(std::optional<uint16_t> keptResult, bool gotData, std::optional<int64_t> errorCode)
{
    if (!gotData && errorCode == 31)
        return {2, 31};
    if (keptResult == 1)
        return {0, 1};
    return {1, keptResult.value_or(0)};
}

CodeText addressFromReply(std::span<const uint8_t> data)
{
    const qm::AddressReply reply = qm::parseAddressReply(data);
    switch (reply.code) {
    case qm::AddressReplyCode::ok:
        return {0, reply.address};
    case qm::AddressReplyCode::noData:
        return {7, kNoDataText};
    case qm::AddressReplyCode::tooShort:
        return {5, kShortDataText};
    case qm::AddressReplyCode::noValidAddress:
        break;
    }
    return {6, ""};
}

std::optional<qm::WiFiPayloadError> checkFits(const std::string &ssid, const std::string &password)
{
    if (!qmc::_isSafe(ssid))
        return qm::WiFiPayloadError::emptySSID;
    const qm::WiFiPayload payload = qm::makeWiFiPayload(ssid, password, qm::kWiFiSeparatorLanyard);
    if (!payload)
        return payload.error;
    return std::nullopt;
}

Bytes setWiFiPayload(const std::string &ssid, const std::string &password)
{
    return qm::makeWiFiPayload(ssid, password, qm::kWiFiSeparatorLanyard).bytes;
}

} // namespace lanyard
