#include "A3Protocol.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "LLDLog.h"

namespace swlld::a3 {

void EncodeHeader(const A3CommandHeader &h, uint8_t out[kHeaderSize]) {
    PutLE32(out, h.Cookie);
    PutLE16(out + 4, h.Direction);
    PutLE16(out + 6, h.Message);
    PutLE32(out + 8, h.DataLength);
}

A3CommandHeader DecodeHeader(const uint8_t in[kHeaderSize]) {
    A3CommandHeader h;
    h.Cookie = GetLE32(in);
    h.Direction = GetLE16(in + 4);
    h.Message = GetLE16(in + 6);
    h.DataLength = GetLE32(in + 8);
    return h;
}

void EncodeCommand(uint16_t message, uint32_t dataLength, uint8_t out[kHeaderSize]) {
    A3CommandHeader h;
    h.Message = message;
    h.DataLength = dataLength;
    EncodeHeader(h, out);
}

A3DataHeader DecodeDataHeader(const uint8_t in[kDataHeaderSize]) {
    A3DataHeader h;
    h.Cookie = GetLE32(in);
    h.Direction = GetLE16(in + 4);
    h.Status = GetLE16(in + 6);
    h.DataLength = GetLE32(in + 8);
    h.DataType = in[12];
    h.DuplexSide = in[13];
    h.BytesPerPixelPerColor = in[14];
    h.Unknown16 = GetLE32(in + 16);
    h.Lines = GetLE32(in + 20);
    h.PixelsPerLine = GetLE32(in + 24);
    h.PixelsPerRowPadded = GetLE32(in + 28);
    return h;
}

void EncodeDataHeader(const A3DataHeader &h, uint8_t out[kDataHeaderSize]) {
    std::memset(out, 0, kDataHeaderSize);
    PutLE32(out, h.Cookie);
    PutLE16(out + 4, h.Direction);
    PutLE16(out + 6, h.Status);
    PutLE32(out + 8, h.DataLength);
    out[12] = h.DataType;
    out[13] = h.DuplexSide;
    out[14] = h.BytesPerPixelPerColor;
    PutLE32(out + 16, h.Unknown16);
    PutLE32(out + 20, h.Lines);
    PutLE32(out + 24, h.PixelsPerLine);
    PutLE32(out + 28, h.PixelsPerRowPadded);
}

int DataHeaderImageBytes(const A3DataHeader &h, uint64_t *bytes) {
    *bytes = 0;
    if (h.DataLength < 20) {
        LLDLog("A3: data header with DataLength %u below its own size\n", h.DataLength);
        return 2;
    }
    uint64_t n = uint64_t(h.DataLength) - 20;
    if (n > kMaxBlockBytes) {
        LLDLog("A3: data header announces %llu bytes, refused\n", static_cast<unsigned long long>(n));
        return 2;
    }
    *bytes = n;
    return 0;
}

int BytesPerPixelOfDataType(uint8_t dataType) {
    switch (dataType) {
    case 14:
        return 0;
    case 0: case 1: case 10: case 11: case 12:
        return 3;
    default:
        return 1;
    }
}

int ImageBytes(uint64_t lines, uint64_t pixels, uint64_t bytesPerPixel, uint64_t limit, uint64_t *bytes) {
    *bytes = 0;
    // Each factor is at most 32 bits, so the product of the first two fits;
    // the third is checked by division before multiplying.
    uint64_t n = lines * pixels;
    if (bytesPerPixel != 0 && n > limit / bytesPerPixel)
        return 2;
    n *= bytesPerPixel;
    if (n > limit)
        return 2;
    *bytes = n;
    return 0;
}

void EncodeJobSettings(const ScanJobSettings &s, uint8_t out[kJobSettingsSize]) {
    std::memset(out, 0, kJobSettingsSize);
    PutLE32(out, s.DataType);
    for (int i = 0; i < 4; ++i) {
        PutLE16(out + 4 + 2 * i, uint16_t(s.ScanWindow[i]));
        PutLE16(out + 12 + 2 * i, uint16_t(s.ScanWindow[i]));
    }
    out[28] = s.BitsPerPixel;
    out[29] = s.Resolution;
    out[30] = s.ScanType;
    out[40] = s.MediaType;
    out[41] = s.Source;
    out[42] = s.ManualDuplex;
    out[44] = s.DocumentType;
    out[50] = s.CardScanMode;
    out[53] = s.ImageMerge;
    out[58] = s.CompressMode;
    out[59] = s.MixedSize;
    out[60] = s.SideBySide;
}

ScanJobSettings DecodeJobSettings(const uint8_t in[kJobSettingsSize]) {
    ScanJobSettings s;
    s.DataType = GetLE32(in);
    for (int i = 0; i < 4; ++i)
        s.ScanWindow[i] = int16_t(GetLE16(in + 4 + 2 * i));
    s.BitsPerPixel = in[28];
    s.Resolution = in[29];
    s.ScanType = in[30];
    s.MediaType = in[40];
    s.Source = in[41];
    s.ManualDuplex = in[42];
    s.DocumentType = in[44];
    s.CardScanMode = in[50];
    s.ImageMerge = in[53];
    s.CompressMode = in[58];
    s.MixedSize = in[59];
    s.SideBySide = in[60];
    return s;
}

uint8_t ResolutionCode(unsigned dpi) {
    if (dpi >= 1200) return 5;
    if (dpi == 600) return 4;
    if (dpi == 300) return 3;
    if (dpi == 200) return 2;
    if (dpi == 150) return 1;
    if (dpi >= 100 && dpi <= 149) return 6;
    if (dpi < 100) return 0;
    // Values between the listed ones are not accepted by the parameter
    // check; give the next lower code.
    if (dpi > 600) return 4;
    if (dpi > 300) return 3;
    if (dpi > 200) return 2;
    return 1;
}

void EncodeJobInformation(const std::string &host, const std::string &user, uint32_t localTime,
                          uint8_t out[kJobInformationSize]) {
    std::memset(out, 0, kJobInformationSize);
    const std::string &h = host.empty() ? std::string("UN") : host;
    const std::string &u = user.empty() ? std::string("UN") : user;
    std::memcpy(out, h.data(), std::min<size_t>(h.size(), 64));
    std::memcpy(out + 64, u.data(), std::min<size_t>(u.size(), 32));
    PutLE32(out + 96, localTime);
}

void BuildLocalJobInformation(uint8_t out[kJobInformationSize], std::string *hostOut, std::string *userOut) {
    char host[256] = {};
    std::string h;
    if (gethostname(host, sizeof host - 1) == 0)
        h = host;
    std::string u;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && res->pw_name)
        u = res->pw_name;
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t local = uint32_t(int64_t(now) + lt.tm_gmtoff);
    EncodeJobInformation(h, u, local, out);
    if (hostOut) *hostOut = h.empty() ? "UN" : h;
    if (userOut) *userOut = u.empty() ? "UN" : u;
}

int DevErrToAPPErr(int dev) {
    static const int table[24] = {2, 11, 5, 31, 4, 6, 22, 7, 10, 24, 8, 2, 11,
                                  15, 25, 26, 27, 28, 29, 30, 33, 34, 2, 37};
    int err = (dev >= 1 && dev <= 23) ? table[dev] : 2;
    LLDLog("CTScanner_A3:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", dev, err);
    return err;
}

int CheckReply(uint16_t message, const A3CommandHeader &reply, int storedError, bool *wantsJobInfo) {
    bool cookieOk = reply.Cookie == kCookie;
    bool dirOk = reply.Direction == kDirDevice;
    if (message == kGetJobSettings) {
        cookieOk = reply.Cookie == kCookie || reply.Cookie == 0;
        dirOk = reply.Direction == kDirDevice || reply.Direction == 0;
    }
    if (!cookieOk || !dirOk) {
        LLDLog("CTScanner_A3::CommandResponse(%d): bad reply cookie=0x%08x direction=0x%x\n", message,
               reply.Cookie, reply.Direction);
        return 3;
    }
    if (reply.Message == 0)
        return 0;
    if (message == kGetJobSettings && reply.Message == 7)
        return 0;
    if (message == kLockScanner && reply.Message == 33) {
        if (wantsJobInfo)
            *wantsJobInfo = true;
        return 0;
    }
    int err = DevErrToAPPErr(reply.Message);
    if (message == kUnlockScanner && err == storedError) {
        LLDLog("CommandResponse: Unlock success with error ret = %d & m_nLastError=%d\n", err, storedError);
        return 0;
    }
    return err;
}

void EncodeFeederQuery(uint32_t source, uint8_t out[16]) {
    EncodeCommand(kGetFeederStatus, 4, out);
    PutLE32(out + 12, source);
}

int DecodeFeederReply(const uint8_t in[16], uint32_t *value) {
    A3CommandHeader h = DecodeHeader(in);
    if (h.Cookie != kCookie || h.Direction != kDirDevice)
        return 2;
    if (h.Message != 0)
        return DevErrToAPPErr(h.Message);
    uint8_t v[4] = {0, 0, 0, 0};
    std::memcpy(v, in + 12, std::min<uint32_t>(h.DataLength, 4));
    *value = GetLE32(v);
    return 0;
}

} // namespace swlld::a3
