// What the engine hands the scanner manager during a scan: page headers,
// data blocks and statuses in any order, through ScanL's read loop into the
// page assembly with its effects. Nothing is read or written outside its
// buffers, whatever the headers claim.
//
// Input: colour type, source, effects byte, then reads of
// (status u8, flags u8: 1 page end 2 job end, length u16 LE, bytes).
#include <cstdio>
#include <string>
#include <vector>

#include "testenv/fuzz_input.h"
#include "platform/paths/paths.h"
#include "scannermanager/ScanDevice.h"
#include "scannermanager/ScanedImgEffectManager.h"

using namespace scannermanager;

namespace {

class ScriptedEngine : public LldEngine {
public:
    explicit ScriptedEngine(kelmar::fuzz::Input &in) : m_in(in) {}
    int openDevice(LLDDeviceInfo *, LLDHandle *h) override {
        *h = this;
        return 0;
    }
    int closeDevice(LLDHandle) override { return 0; }
    int getAdfStatus(LLDHandle, uint8_t *s) override {
        *s = 0;
        return 0;
    }
    int setScanParam(LLDHandle, LLDScanParam *) override { return 0; }
    int startScan(LLDHandle) override { return 0; }
    int endScan(LLDHandle) override { return 0; }
    int cancelScan(LLDHandle) override { return 0; }
    int readScan(LLDHandle, uint8_t *buffer, uint32_t size, uint32_t *length, uint8_t *pageEnd,
                 uint8_t *jobEnd) override {
        if (m_in.left() == 0 || ++m_reads > 4096)
            return 2;
        const uint8_t status = m_in.take<uint8_t>();
        const uint8_t flags = m_in.take<uint8_t>();
        const std::vector<uint8_t> bytes = m_in.bytes(m_in.take<uint16_t>());
        std::copy(bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), size)), buffer);
        *length = uint32_t(bytes.size());
        *pageEnd = flags & 1;
        *jobEnd = (flags >> 1) & 1;
        return status;
    }
    void pauseMs(unsigned, CancelWait &) override {}

private:
    kelmar::fuzz::Input &m_in;
    int m_reads = 0;
};

int Quiet(void *context, int phase, ScanDataBlock *block, long value) {
    return static_cast<ScanedDataManager *>(context)->onScanPhase(phase, block, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kelmar::fuzz::Input in(data, size);
    ScanSetting s;
    initScanSetting(findDeviceInfoByName("KM3190DN"), &s);
    s.colorType = in.take<uint8_t>() % 4;
    s.source = in.take<uint8_t>() % 5;
    const uint8_t fx = in.take<uint8_t>();
    s.isHalfTone = fx & 1;
    s.descreen = (fx >> 1) & 1;
    s.fade = (fx >> 2) & 3;
    s.curver[0] = (fx >> 4) & 3;
    s.bright[0] = (fx & 0x40) ? 30 : 0;
    s.gamma = (fx & 0x80) ? 18 : 10;
    s.resolution = 100;
    s.windowRight = s.windowBottom = 200;

    ScriptedEngine engine(in);
    ScanL device(nullptr, findDeviceInfoByName("KM3190DN"), engine);
    ScanedImgEffectManager pages;
    ScanedImages images;
    pages.scanedImages = &images;
    // Room enough for any page a header may announce: only the effects run.
    pages.freeSpace = [](const std::string &) { return ~uint64_t(0); };
    device.open("usb://34fa/3190/1100000/scan");
    if (pages.beginScan(device.dataBlock()) == 0)
        device.scan(&s, Quiet, &pages);
    device.close();
    pages.endScan(true);
    clearScanedImages(images);
    return 0;
}
