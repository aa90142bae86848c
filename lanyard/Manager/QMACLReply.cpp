#include "lanyard/Manager/QMACLReply.h"

#include <algorithm>
#include <cstring>

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace lanyard {

namespace {

constexpr std::size_t kHeadSize = 16;

uint16_t be16(std::span<const uint8_t> bytes, std::size_t at)
{
    return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
}

} // namespace

uint16_t headCommand(std::span<const uint8_t> head) { return be16(head, 2); }
uint16_t headResult(std::span<const uint8_t> head) { return be16(head, 4); }
uint16_t headLength(std::span<const uint8_t> head) { return be16(head, 6); }

HeadVerdict checkHead(uint16_t command, std::span<const uint8_t> head)
{
    if (head.empty())
        return HeadVerdict::None;
    if (head.size() != kHeadSize || headCommand(head) != command)
        return HeadVerdict::Reject;
    return HeadVerdict::Accept;
}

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

std::string ipByData(std::span<const uint8_t> data, std::size_t offset, std::size_t length)
{
    if (offset >= data.size())
        return {};
    auto field = data.subspan(offset, std::min(length, data.size() - offset));
    auto end = std::find(field.begin(), field.end(), uint8_t {0});
    return std::string(field.begin(), end);
}

CodeText addressFromReply(std::span<const uint8_t> data)
{
    if (data.empty())
        return {7, kNoDataText};
    if (data.size() < 16)
        return {5, kShortDataText};
    const std::string v4 = ipByData(data, 0, 16);
    const std::string v6 = data.size() >= 112 ? ipByData(data, 48, 64) : std::string();
    const std::string further = data.size() >= 176 ? ipByData(data, 112, 64) : std::string();
    auto isV6 = [](const std::string &t) { return qmc::_isIPv6(t); };
    std::string chosen;
    if (qmc::_isIPv4(v4))
        chosen = v4;
    else if (isV6(v6))
        chosen = v6;
    else if (isV6(further))
        chosen = further;
    if (!qmc::_isSafe(chosen))
        return {6, ""};
    return {0, chosen};
}

std::optional<FitError> checkFits(const std::string &ssid, const std::string &password)
{
    if (!qmc::_isSafe(ssid))
        return FitError::EmptySSID;
    if (ssid.size() > kSSIDField)
        return FitError::SSIDTooLong;
    if (password.size() > kPasswordField)
        return FitError::PasswordTooLong;
    return std::nullopt;
}

Bytes setWiFiPayload(const std::string &ssid, const std::string &password)
{
    Bytes payload(kPayloadSize, 0);
    std::memcpy(payload.data(), ssid.data(), std::min(ssid.size(), kSSIDField));
    payload[33] = kSeparator;
    std::memcpy(payload.data() + 34, password.data(), std::min(password.size(), kPasswordField));
    return payload;
}

} // namespace lanyard
