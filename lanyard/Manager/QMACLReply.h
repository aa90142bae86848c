// What the Wi-Fi tool makes of the printer's ACL replies: the judgement of a
// kept head (which heads an exchange keeps is the kit's
// QMCommand::checkReplyHead), the address reply of 0xFF0F and the set-Wi-Fi
// payload (both laid out by appkit/QMWiFiPayload).
// Pure functions: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appkit/QMWiFiPayload.h"

namespace lanyard {

using Bytes = std::vector<uint8_t>;

// Reply head fields (big-endian): bytes 2-3 echo the command, 4-5 the result
// code, 6-7 the data length.
uint16_t headCommand(std::span<const uint8_t> head);
uint16_t headResult(std::span<const uint8_t> head);
uint16_t headLength(std::span<const uint8_t> head);

// Completion values of the operations.
struct CodeResult
{
    int64_t code = 0;
    uint16_t result = 0;
    bool operator==(const CodeResult &) const = default;
};
struct CodeText
{
    int64_t code = 0;
    std::string text;
    bool operator==(const CodeText &) const = default;
};

// A kept head judged for the command sent: (1, 0) no head, (3, 0) another
// command's echo, else (0, result code).
CodeResult judgeHead(uint16_t command, const std::optional<Bytes> &head);

// The 0xFF80 completion from the kept result code (none: no acceptable
// head) and how the transfer ended: (2, 31) when no data came with error 31,
// (0, 1) when the printer accepted, else (1, result or 0).
CodeResult setWiFiOutcome(std::optional<uint16_t> keptResult, bool gotData, std::optional<int64_t> errorCode);

// Texts of the address reply.
inline constexpr const char *kNoDataText = "acl 获取到的数据为空!!!!!";
inline constexpr const char *kShortDataText = "acl 获取数据失败，失败原因：数据长度不够！";

// The 0xFF0F completion from the shell's reply parser: (7) no data, (5) fewer
// than 16 bytes, (6) no valid address, (0, address) the chosen address.
CodeText addressFromReply(std::span<const uint8_t> data);

// Why a network does not fit the printer's fields (the shell's payload rules),
// or nullopt when it does. A blank SSID (only white space) is refused here
// too: the pages ask for a network name.
std::optional<qm::WiFiPayloadError> checkFits(const std::string &ssid, const std::string &password);

// The set-Wi-Fi payload of a network that fits, with the Wi-Fi tool's separator.
Bytes setWiFiPayload(const std::string &ssid, const std::string &password);

} // namespace lanyard
