#include "appkit/QMCommand.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace qm {

namespace {

void putBE16(Bytes &out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::uint16_t getBE16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

Bytes aclHead(std::uint16_t cmd, std::uint16_t length)
{
    Bytes head(kACLHeadSize, 0);
    head[0] = 0x00;
    head[1] = 0xAC;
    putBE16(head, 2, cmd);
    putBE16(head, 4, length);
    return head;
}

} // namespace

Bytes QMCommand::ACLWithCMD(std::uint16_t cmd, std::span<const std::uint8_t> data)
{
    if (data.size() > 0xFFFF)
        throw std::length_error("ACL data longer than 65535 bytes");
    Bytes packet = aclHead(cmd, static_cast<std::uint16_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

Bytes QMCommand::PJLWithACLData(std::span<const std::uint8_t> acl)
{
    const std::size_t enterLen = sizeof(kPJLEnterACL) - 1;
    Bytes out;
    out.reserve(2 * sizeof(kPJLUniversalExit) + enterLen + acl.size());
    out.insert(out.end(), std::begin(kPJLUniversalExit), std::end(kPJLUniversalExit));
    out.insert(out.end(), kPJLEnterACL, kPJLEnterACL + enterLen);
    out.insert(out.end(), acl.begin(), acl.end());
    out.insert(out.end(), std::begin(kPJLUniversalExit), std::end(kPJLUniversalExit));
    return out;
}

Bytes QMCommand::PJLWithCMD(std::uint16_t cmd, std::span<const std::uint8_t> data)
{
    return PJLWithACLData(ACLWithCMD(cmd, data));
}

Bytes QMCommand::printWiFiPageRequest(bool oldFraming)
{
    static constexpr std::uint8_t kPageData[] = {0x00, 0x02};
    if (oldFraming)
        return PJLWithCMD(kACLPrintWiFiPage, kPageData);
    // The newer firmware wants the length field set without the data bytes.
    return PJLWithACLData(aclHead(kACLPrintWiFiPage, sizeof(kPageData)));
}

std::optional<ACLReplyHead> QMCommand::parseReplyHead(std::span<const std::uint8_t> head)
{
    if (head.size() < kACLHeadSize || head[0] != 0x00 || head[1] != 0xAC)
        return std::nullopt;
    ACLReplyHead h;
    h.command = getBE16(head, 2);
    h.result = getBE16(head, 4);
    h.dataLength = getBE16(head, 6);
    return h;
}

ACLHeadVerdict QMCommand::checkReplyHead(std::uint16_t command, std::span<const std::uint8_t> head)
{
    if (head.empty())
        return ACLHeadVerdict::none;
    if (head.size() != kACLHeadSize || getBE16(head, 2) != command)
        return ACLHeadVerdict::reject;
    return ACLHeadVerdict::accept;
}

} // namespace qm
