#include "BaseProtocol.h"

#include <cstring>

#include "ScanLLD.h"

namespace swlld::base {

void EncodeCommand(uint32_t message, uint32_t payloadLength, uint8_t out[kBlockSize]) {
    std::memset(out, 0, kBlockSize);
    PutBE32(out, kCookie);
    PutBE32(out + 4, message);
    PutBE32(out + 20, payloadLength);
}

Block DecodeBlock(const uint8_t in[kBlockSize]) {
    Block b;
    for (int i = 0; i < 8; ++i)
        b.word[i] = GetBE32(in + 4 * i);
    return b;
}

int CheckReply(uint32_t message, const Block &reply) {
    if (reply.Cookie() != kCookie || reply.Message() != message)
        return ERROR_BadReply;
    return 0;
}

int DeviceStatusToEngine(uint32_t status) {
    switch (status) {
    case 0: return 0;
    case 2: return ScanDrv_STATUS_DEVICE_BUSY;
    case 5: return ScanDrv_STATUS_NO_DOCS;
    case 6: return ERROR_PaperJam;
    case 7: case 8: case 9: return int(status);
    default: return ERROR_BadReply;
    }
}

int AbortStatusToEngine(uint32_t status, int storedError, bool cancelSent) {
    static const int kReasons[10] = {0, 2, 5, 19, 4, 6, 22, 7, 8, 9};
    if (status >= 1 && status <= 9)
        return kReasons[status];
    if (storedError != 0)
        return storedError;
    return cancelSent ? ERROR_Abortscanjob : ERROR_DeviceAbortJob;
}

int PacketImageBytes(const Block &packet, uint64_t *bytes) {
    *bytes = 0;
    if (packet.DataLength() < kDataHeaderSize)
        return 1;
    const uint64_t n = uint64_t(packet.DataLength()) - kDataHeaderSize;
    if (n > kMaxBlockBytes)
        return ERROR_BadReply;
    *bytes = n;
    return 0;
}

ScanDataHeader DecodeDataHeader(const uint8_t in[kDataHeaderSize]) {
    ScanDataHeader h;
    h.DataType = GetBE32(in);
    h.LineOffset = GetBE32(in + 4);
    h.Lines = GetBE32(in + 8);
    h.BytesPerPixelPerColor = GetBE32(in + 12);
    h.PixelsPerRowPadded = GetBE32(in + 20);
    return h;
}

void EncodeDataHeader(const ScanDataHeader &h, uint8_t out[kDataHeaderSize]) {
    std::memset(out, 0, kDataHeaderSize);
    PutBE32(out, h.DataType);
    PutBE32(out + 4, h.LineOffset);
    PutBE32(out + 8, h.Lines);
    PutBE32(out + 12, h.BytesPerPixelPerColor);
    PutBE32(out + 20, h.PixelsPerRowPadded);
}

bool IsColourDataType(uint32_t type) {
    return type == 0 || type == 1 || type == 10 || type == 11 || type == 12 || type == 14;
}

JobSettings DecodeJobSettings(const uint8_t in[kJobSettingsSize]) {
    JobSettings s;
    for (int i = 0; i < 25; ++i)
        s.word[i] = GetBE32(in + 4 * i);
    return s;
}

void EncodeJobSettings(const JobSettings &s, uint8_t out[kJobSettingsSize]) {
    for (int i = 0; i < 25; ++i)
        PutBE32(out + 4 * i, s.word[i]);
}

} // namespace swlld::base
