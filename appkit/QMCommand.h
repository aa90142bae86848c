// ACL request packets for the printers' maintenance commands, wrapped in the
// PJL job that switches the printer to ACL, and the reply head as callers read it.
// Pure functions: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm {

using Bytes = std::vector<std::uint8_t>;

// Command ids the applications send.
enum : std::uint16_t {
    kACLWake = 0xFF21,
    kACLSetWiFi = 0xFF80,
    kACLWiFiCapability = 0xFF81,
    kACLPrintWiFiPage = 0xFF84,
    kACLReadAddress = 0xFF0F,
    kACLSNMPCredentials = 0xFFA1,
};

// Byte length of an ACL request head and of a reply head.
inline constexpr std::size_t kACLHeadSize = 16;

// Payload size of the set-Wi-Fi command 0xFF80.
inline constexpr std::size_t kACLSetWiFiPayloadSize = 208;

// The fixed parts of the PJL wrapper.
inline constexpr std::uint8_t kPJLUniversalExit[] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
inline constexpr char kPJLEnterACL[] = "@PJL ENTER LANGUAGE=ACL\r\n";

// Reply head fields (all big-endian on the wire).
struct ACLReplyHead
{
    std::uint16_t command = 0;
    std::uint16_t result = 0;
    std::uint16_t dataLength = 0;
};

// What an exchange does with a reply head the framework hands it, for the
// command it sent: an empty head changes nothing; a head that is not
// kACLHeadSize long or that echoes another command is not the printer's
// answer to this one and is rejected (the framework reads the next head);
// any other is the printer's answer.
enum class ACLHeadVerdict { none, reject, accept };

class QMCommand
{
public:
    // The 16-byte head (00 AC, command, data length, ten zeros) followed by the
    // data. Throws std::length_error when the data does not fit the 16-bit
    // length field: a cut length would make the printer read a wrong packet.
    static Bytes ACLWithCMD(std::uint16_t cmd, std::span<const std::uint8_t> data = {});

    // The given bytes between the universal exit sequence plus the language
    // switch, and a second universal exit sequence.
    static Bytes PJLWithACLData(std::span<const std::uint8_t> acl);

    // ACLWithCMD wrapped by PJLWithACLData: the form every command is sent in.
    static Bytes PJLWithCMD(std::uint16_t cmd, std::span<const std::uint8_t> data = {});

    // The print-Wi-Fi-page request (0xFF84), already wrapped. Old-framing models
    // take the head with the data bytes 00 02; the others a bare head whose
    // length field says 2 but that carries no data.
    static Bytes printWiFiPageRequest(bool oldFraming);

    // Reads a reply head; nullopt when the buffer is shorter than kACLHeadSize
    // or does not start with 00 AC. Only the first 16 bytes are looked at.
    static std::optional<ACLReplyHead> parseReplyHead(std::span<const std::uint8_t> head);

    // The verdict on one reply head for the command sent (ACLHeadVerdict).
    // A command counts as answered only once a head was accepted: for the
    // print-Wi-Fi-page request that is what the pages report as sent.
    static ACLHeadVerdict checkReplyHead(std::uint16_t command, std::span<const std::uint8_t> head);
};

} // namespace qm
