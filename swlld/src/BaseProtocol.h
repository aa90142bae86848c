// The base command family as pure functions: 32-byte big-endian command,
// reply and scan header blocks, the 24-byte data header, the 100-byte job
// settings block and the translation of device statuses. No I/O here; the
// exchanges (BaseLink) move the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swlld::base {

constexpr uint32_t kCookie = 0x41535001; // "ASP" 1, big-endian on the wire
constexpr size_t kBlockSize = 32;
constexpr size_t kDataHeaderSize = 24;
constexpr size_t kJobSettingsSize = 100;
// Image bytes after one image-data packet. Larger claims are refused: the
// size comes from the device and a block is never more than a page.
constexpr uint64_t kMaxBlockBytes = 256ull * 1024 * 1024;

enum Message : uint32_t {
    kLockScanner = 0,
    kUnlockScanner = 1,
    e_StartScanJob = 2,
    e_CancelScanJob = 3,
    kGetJobSettings = 6,
    kSetJobSettings = 7,
    kResetJobSettings = 8,
    kFeederPaperStatus = 15,
};

// Codes of the scan header packets the device sends during a job.
enum Packet : uint32_t {
    e_AbortScanJob = 4,
    e_ScanImageData = 5,
    kStartOfJob = 9,
    e_StartSheet = 10,
    e_StartPage = 11,
    e_EndJob = 12,
    e_EndSheet = 13,
    e_EndPage = 14,
    kNewPage = 24,
    e_StartMannalDuplexWait = 27,
    e_EndMannalDuplexWait = 28,
};

// Data types of a data header.
constexpr uint32_t kDataTypeJpeg = 15;

inline void PutBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint32_t GetBE32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A command block: magic, message code, payload length in bytes 20 to 23.
void EncodeCommand(uint32_t message, uint32_t payloadLength, uint8_t out[kBlockSize]);

// A reply block or a scan header packet: eight words, converted.
struct Block {
    uint32_t word[8] = {};
    uint32_t Cookie() const { return word[0]; }
    uint32_t Message() const { return word[1]; }
    uint32_t Value() const { return word[2]; }     // reply: paper answer; packet: side
    uint32_t Status() const { return word[4]; }
    uint32_t DataLength() const { return word[5]; } // packet only
};
Block DecodeBlock(const uint8_t in[kBlockSize]);

// Magic and echoed code of a reply: 0, or 3 for a mismatch.
int CheckReply(uint32_t message, const Block &reply);
// A reply's device status as an engine status: 0, 2 -> 5, 5 -> 6, 6 -> 7,
// 7, 8, 9 as they are, anything else 3.
int DeviceStatusToEngine(uint32_t status);
// The Status of an e_AbortScanJob packet as an engine status. An unknown
// reason keeps the job's stored error, else 16 after the host's cancel and
// 15 without.
int AbortStatusToEngine(uint32_t status, int storedError, bool cancelSent);

// Image bytes after an image-data packet: DataLength - 24. A DataLength
// below 24 carries no data header (result 1: skip the packet); more than
// kMaxBlockBytes is refused (result 3).
int PacketImageBytes(const Block &packet, uint64_t *bytes);

// Data header at the start of an image-data packet's bytes.
struct ScanDataHeader {
    uint32_t DataType = 0;
    uint32_t LineOffset = 0;
    uint32_t Lines = 0;
    uint32_t BytesPerPixelPerColor = 0;
    uint32_t PixelsPerRowPadded = 0;
};
ScanDataHeader DecodeDataHeader(const uint8_t in[kDataHeaderSize]);
void EncodeDataHeader(const ScanDataHeader &h, uint8_t out[kDataHeaderSize]);
// Raw colour data (3 bytes per pixel) for types 0, 1, 10, 11, 12 and 14.
bool IsColourDataType(uint32_t type);

// The device's job settings block as 25 words. The host changes the named
// fields only and writes every other word back as it was read.
struct JobSettings {
    uint32_t word[25] = {};
    static constexpr int kResolution = 3, kRemoteScan = 13, kSourceBits = 14, kDataType = 15, kWindow = 16,
                         kScannableBottom = 22, kScannableRight = 23, kScanType = 24;
    uint32_t &Resolution() { return word[kResolution]; }
    uint32_t &SourceBits() { return word[kSourceBits]; }
    uint32_t &DataType() { return word[kDataType]; }
    // top, left, bottom, right in hundredths of an inch, signed
    int32_t Window(int i) const { return int32_t(word[kWindow + i]); }
    void SetWindow(int i, int32_t v) { word[kWindow + i] = uint32_t(v); }
};
JobSettings DecodeJobSettings(const uint8_t in[kJobSettingsSize]);
void EncodeJobSettings(const JobSettings &s, uint8_t out[kJobSettingsSize]);

} // namespace swlld::base
