// The A3 command family as pure functions: headers, data headers, job
// settings and job information blocks, reply checks and the translation of
// device statuses. No I/O here; the exchanges move the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace swlld::a3 {

constexpr uint32_t kCookie = 0x41535001;
constexpr uint16_t kDirHost = 0;
constexpr uint16_t kDirDevice = 0x80;
constexpr size_t kHeaderSize = 12;
constexpr size_t kDataHeaderSize = 32;
constexpr size_t kJobSettingsSize = 128;
constexpr size_t kJobInformationSize = 100;
// Image bytes after one data header. Larger claims are refused: a block is
// never more than a few page lines, and the size comes from the device.
constexpr uint64_t kMaxBlockBytes = 256ull * 1024 * 1024;

enum Message : uint16_t {
    kLockScanner = 0,
    kUnlockScanner = 1,
    e_A3_StartScanJob = 2,
    e_A3_CancelScanJob = 3,
    kEndScanJob = 4,
    e_A3_RequestImageData = 5,
    kGetJobSettings = 6,
    kSetJobSettings = 7,
    kResetJobSettings = 8,
    kGetFeederStatus = 11,
    kResetTimeOut = 13,
    kLapControl = 14,
    kSetSerialNumber = 16,
    kGetSerialNumber = 17,
    kSetSleepMode = 18,
    kGetSleepMode = 19,
    kSetLanguage = 20,
    kGetLanguage = 21,
    kCheckVersion = 30,
    kGetFWVersion = 32,
    kSetPIDVID = 33,
    kGetPIDVID = 34,
    kSetOemName = 35,
    kGetOemName = 36,
    kGetDeviceInfo = 37,
    kGetTime = 39,
    kSetJobInformation = 46,
};

enum DataHeaderType : uint16_t {
    e_A3_Success = 0,
    e_A3_AbortJob = 13,
    e_A3_MunualDuplexWaitStart = 14,
    e_A3_MunualDuplexWaitEnd = 15,
    e_A3_ImageStart = 16,
    e_A3_ImageEnd = 17,
    e_A3_ScanEnd = 18,
    e_A3_NotReady = 19,
};

// Little-endian helpers for wire fields.
inline void PutLE16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint16_t GetLE16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Command or reply header (12 bytes).
struct A3CommandHeader {
    uint32_t Cookie = kCookie;
    uint16_t Direction = kDirHost;
    uint16_t Message = 0; // message code, or the device status in a reply
    uint32_t DataLength = 0;
};

void EncodeHeader(const A3CommandHeader &h, uint8_t out[kHeaderSize]);
A3CommandHeader DecodeHeader(const uint8_t in[kHeaderSize]);
// A command header from the host: cookie, direction 0, code, payload length.
void EncodeCommand(uint16_t message, uint32_t dataLength, uint8_t out[kHeaderSize]);

// Data header of the image stream (32 bytes).
struct A3DataHeader {
    uint32_t Cookie = 0;
    uint16_t Direction = 0;
    uint16_t Status = 0;
    uint32_t DataLength = 0;
    uint8_t DataType = 0;
    uint8_t DuplexSide = 0;
    uint8_t BytesPerPixelPerColor = 0;
    uint32_t Unknown16 = 0;
    uint32_t Lines = 0;
    uint32_t PixelsPerLine = 0;
    uint32_t PixelsPerRowPadded = 0;
};

A3DataHeader DecodeDataHeader(const uint8_t in[kDataHeaderSize]);
void EncodeDataHeader(const A3DataHeader &h, uint8_t out[kDataHeaderSize]);

// Image bytes that follow a data header: DataLength - 20. A DataLength below
// 20, or a count above kMaxBlockBytes, is refused (result 2, bytes 0).
int DataHeaderImageBytes(const A3DataHeader &h, uint64_t *bytes);

// Bytes per pixel of a data header's DataType: 0 for JPEG (14), 3 for colour.
int BytesPerPixelOfDataType(uint8_t dataType);

// Bytes of lines x pixels x bytesPerPixel in 64 bits; 2 when that passes limit.
int ImageBytes(uint64_t lines, uint64_t pixels, uint64_t bytesPerPixel, uint64_t limit, uint64_t *bytes);

// Job settings block (128 bytes).
struct ScanJobSettings {
    uint32_t DataType = 0;
    int16_t ScanWindow[4] = {0, 0, 0, 0}; // top, left, bottom, right
    uint8_t BitsPerPixel = 0;
    uint8_t Resolution = 0;
    uint8_t ScanType = 0;
    uint8_t MediaType = 0;
    uint8_t Source = 0;
    uint8_t ManualDuplex = 0; // byte 42, see EncodeJobSettings
    uint8_t DocumentType = 0;
    uint8_t CardScanMode = 0;
    uint8_t ImageMerge = 0;
    uint8_t CompressMode = 0;
    uint8_t MixedSize = 0;
    uint8_t SideBySide = 0;
};

void EncodeJobSettings(const ScanJobSettings &s, uint8_t out[kJobSettingsSize]);
ScanJobSettings DecodeJobSettings(const uint8_t in[kJobSettingsSize]);

// Resolution code of the job settings for a resolution in dots per inch.
uint8_t ResolutionCode(unsigned dpi);

// Job information block (100 bytes). Empty names are sent as "UN".
void EncodeJobInformation(const std::string &host, const std::string &user, uint32_t localTime,
                          uint8_t out[kJobInformationSize]);
// The same, filled from this computer: host name, login name, local time.
void BuildLocalJobInformation(uint8_t out[kJobInformationSize], std::string *host = nullptr,
                              std::string *user = nullptr);

// Device status to engine status (DevErrToAPPErr).
int DevErrToAPPErr(int deviceStatus);

// Checks a reply header to a command with reply (steps 2 to 5 of the reply
// checks). storedError is the scanner's stored error (for the unlock rule);
// *wantsJobInfo is set when a lock is answered with 33.
int CheckReply(uint16_t message, const A3CommandHeader &reply, int storedError, bool *wantsJobInfo);

// Feeder query: 16-byte command and the check of its 16-byte reply.
void EncodeFeederQuery(uint32_t source, uint8_t out[16]);
int DecodeFeederReply(const uint8_t in[16], uint32_t *value);

} // namespace swlld::a3
