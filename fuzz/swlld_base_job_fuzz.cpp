// A whole scan job of the base command family against a device whose bytes
// are the input: the decoders of blocks, data headers and settings, then the
// M scanner or the base scanner opened on a stream that answers with the
// input — replies, scan header packets, data headers, image blocks (raw or
// JPEG), back sides spooled and replayed — read through lld_read_scan.
#include "BaseProtocol.h"
#include "ITStream.h"
#include "ScanLLD.h"
#include "ScannerConfig.h"
#include "testenv/fuzz_input.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace swlld;

// Reads come from the input; a read past its end, or after an interrupt,
// fails as a broken connection. Writes always succeed.
class InputStream : public ITStream {
public:
    explicit InputStream(std::shared_ptr<std::vector<uint8_t>> data) : data_(std::move(data)) {}
    int Open(LLDDeviceInfo *) override { return 0; }
    int Close() override { return 0; }
    int ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t n = interrupted_ ? 0 : std::min<size_t>(length, data_->size() - at_);
        if (n > 0)
            std::memcpy(buffer, data_->data() + at_, n);
        at_ += n;
        if (done)
            *done = uint32_t(n);
        return n == length ? 0 : 2;
    }
    int WriteDataFromBuffer(const uint8_t *, uint32_t length, uint32_t *done) override
    {
        if (done)
            *done = length;
        return 0;
    }
    int Read(uint8_t *buffer, uint32_t length) override { return ReadDataToBuffer(buffer, length, nullptr); }
    int Write(const uint8_t *, uint32_t) override { return 0; }
    int SetMFPTimeOut(uint32_t) override { return 0; }
    int ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) override
    {
        return ReadDataToBuffer(buffer, length, done);
    }
    void Interrupt() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
    }

private:
    std::shared_ptr<std::vector<uint8_t>> data_;
    std::mutex lock_;
    size_t at_ = 0;
    bool interrupted_ = false;
};

void Decoders(const uint8_t *data, size_t size)
{
    uint8_t raw[base::kJobSettingsSize] = {};
    std::memcpy(raw, data, std::min(size, sizeof raw));
    const base::Block b = base::DecodeBlock(raw);
    (void)base::CheckReply(b.Message(), b);
    (void)base::DeviceStatusToEngine(b.Status());
    (void)base::AbortStatusToEngine(b.Status(), 0, true);
    uint64_t bytes = 0;
    if (base::PacketImageBytes(b, &bytes) == 0 && bytes > base::kMaxBlockBytes)
        __builtin_trap();
    (void)base::DecodeDataHeader(raw);
    (void)base::DecodeJobSettings(raw);
}

std::shared_ptr<std::vector<uint8_t>> g_device;

}  // namespace

// First byte: bits 0-1 the scanner (M on platform 10, 9 or 16, or the base
// scanner), bits 2-3 the source (flatbed, feeder, two-sided, manual duplex),
// bit 4 gray instead of colour, bit 5 a quarter turn. The rest: the device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Decoders(data, size);
    kelmar::fuzz::Input in(data, size);
    const uint8_t plan = in.take<uint8_t>();
    static const uint8_t kPlatform[4] = {10, 9, 7, 16};
    g_device = std::make_shared<std::vector<uint8_t>>(in.rest());

    ScannerConfig config;
    config.lockPauseMs = 0;
    config.lockLimitMs = 0;
    config.closeGraceMs = 20;
    config.pageWaitMs = 200;
    config.stream = [] { return std::unique_ptr<ITStream>(new InputStream(g_device)); };
    LLDDeviceInfo info{};
    info.PlatformType = kPlatform[plan & 3];
    info.ConnectionType = LLD_CONNECTION_NET;
    std::strcpy(info.DeviceAddr, "127.0.0.1");
    LLDHandle h = nullptr;
    if (OpenScanner(config, &info, &h) != 0)
        return 0;
    LLDScanParam p{};
    p.scanSrc = uint8_t((plan >> 2) & 3);
    p.colorMode = (plan & 0x10) ? 2 : 4;
    p.ImageRotateVal = (plan & 0x20) ? 1 : 0;
    p.resX = p.resY = 100;
    p.Width = 64;
    p.Height = 120;
    if (lld_set_scan_param(h, &p) == 0 && lld_start_scan(h) == 0) {
        std::vector<uint8_t> buf(64 * 1024);
        for (int polls = 0; polls < 200; ++polls) {
            uint32_t len = 0;
            uint8_t pageEnd = 0, jobEnd = 0;
            const int ret = lld_read_scan(h, buf.data(), uint32_t(buf.size()), &len, &pageEnd, &jobEnd);
            if ((ret != 0 && ret != ERROR_IMAGE_INFO && ret != ERROR_NoDataYet) || jobEnd)
                break;
        }
    }
    lld_close_device(h);
    g_device.reset();
    return 0;
}
