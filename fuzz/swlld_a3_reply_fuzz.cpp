// The scanner's replies over the A3 command protocol: headers, data headers,
// feeder replies and job settings through the pure decoders, then whole
// exchanges of the engine's link against a stream that answers with the input.
#include "A3Link.h"
#include "A3Protocol.h"
#include "testenv/fuzz_input.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace swlld;

// Reads come from the input; a read past its end fails as a short transfer.
class InputStream : public ITStream {
public:
    explicit InputStream(kelmar::fuzz::Input &in) : in_(in) {}
    int Open(LLDDeviceInfo *) override { return 0; }
    int Close() override { return 0; }
    int ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) override
    {
        auto b = in_.bytes(length);
        if (!b.empty())
            std::memcpy(buffer, b.data(), b.size());
        if (done)
            *done = uint32_t(b.size());
        return b.size() == length ? 0 : 2;
    }
    int WriteDataFromBuffer(const uint8_t *, uint32_t length, uint32_t *done) override
    {
        if (done)
            *done = length;
        return 0;
    }
    int Read(uint8_t *buffer, uint32_t length) override
    {
        uint32_t done = 0;
        return ReadDataToBuffer(buffer, length, &done);
    }
    int Write(const uint8_t *, uint32_t) override { return 0; }
    int SetMFPTimeOut(uint32_t) override { return 0; }
    // One answer: its 12-byte header, then as much of the payload it
    // announces as fits.
    int ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) override
    {
        *done = 0;
        if (length < 12 || ReadDataToBuffer(buffer, 12, nullptr) != 0)
            return 2;
        uint32_t announced = a3::GetLE32(buffer + 8);
        uint32_t take = std::min(announced, length - 12);
        if (take > 0 && ReadDataToBuffer(buffer + 12, take, nullptr) != 0)
            return 2;
        *done = 12 + take;
        return 0;
    }
    void Interrupt() override {}

private:
    kelmar::fuzz::Input &in_;
};

void Decoders(const uint8_t *data, size_t size)
{
    uint8_t block[a3::kJobSettingsSize] = {};
    std::memcpy(block, data, std::min(size, sizeof block));
    a3::A3CommandHeader h = a3::DecodeHeader(block);
    bool wantsJobInfo = false;
    (void)a3::CheckReply(a3::GetLE16(block + 30), h, 0, &wantsJobInfo);
    a3::A3DataHeader d = a3::DecodeDataHeader(block);
    uint64_t bytes = 0;
    if (a3::DataHeaderImageBytes(d, &bytes) == 0 && bytes > (uint64_t(256) << 20))
        __builtin_trap();
    uint32_t value = 0;
    (void)a3::DecodeFeederReply(block, &value);
    (void)a3::DecodeJobSettings(block);
    (void)a3::DevErrToAPPErr(block[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Decoders(data, size);
    kelmar::fuzz::Input in(data, size);
    const uint8_t plan = in.take<uint8_t>();
    InputStream stream(in);
    A3Link link(&stream);
    link.SetUnlockPauseMs(0);
    uint8_t buf[256];
    for (int step = 0; step < 4 && in.left() > 0; ++step) {
        switch ((plan >> (2 * step)) & 3) {
        case 0: {
            // The feeder query (FeederStatusBeforeJob without its 1 s pause after a refused lock).
            uint32_t value = 0;
            link.cmdGetADFPaperStatus2(1, &value);
            break;
        }
        case 1:
            link.CommandResponseReadBuf(a3::kResetTimeOut, buf, sizeof buf);
            break;
        case 2: {
            a3::A3DataHeader h{};
            link.ReadDataHeader(&h);
            break;
        }
        default:
            link.cmdLockScanner();
            link.cmdUnlockScanner();
            break;
        }
        link.ClearLastError();
    }
    return 0;
}
