// The A3 data adjustment with a page from the device: the caller's scan
// parameters (checked as lld_set_scan_param checks them), then a JPEG page or
// raw lines with the device's width and data type, fitted to the caller's
// window, turned, edge-erased and colour-adjusted into a page slot (FitPage).
//
// Input: LLDScanParam record, one byte (even: JPEG, odd: raw), for raw the
// u32 width and u8 data type of the device's block records, then the bytes.
#include "CTScanner_A3.h"
#include "testenv/fuzz_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace swlld {

struct A3PageFuzz {
    static constexpr uint64_t kMaxPixels = 1u << 20;

    static void Run(kelmar::fuzz::Input &in)
    {
        CTScanner_A3 s(11);
        LLDScanParam p = in.take<LLDScanParam>();
        // Low resolutions and small windows: the device's bytes are what is
        // fuzzed, and a page the size of the glass only costs time (the colour
        // chain of one page takes seconds under the sanitizers).
        static const uint16_t kRes[] = {75, 100};
        p.resX = p.resY = kRes[p.resX % 2];
        if (s.SetScanParameter(&p) != 0)
            return;
        if (uint64_t(std::max(s.m_geo.outWidth, 0)) * uint64_t(std::max(s.m_geo.outLength, 0)) > kMaxPixels)
            return;
        // As DataAdj: mixed sizes take the window from the page itself.
        const bool sizeFromData = s.m_param.MixedSize || (s.m_param.SummoFlag && s.m_rotateFlag);
        PageHandOff stage(s.m_link.Status());
        auto fit = [&](uint32_t w, uint32_t h, uint32_t d, uint64_t bytes) {
            DecodedPage page;
            page.width = w;
            page.height = h;
            page.depth = d;
            page.bytes = bytes;
            page.outWidth = sizeFromData ? int(w) : s.m_geo.outWidth;
            page.outLength = sizeFromData ? int(h) : s.m_geo.outLength;
            if (uint64_t(std::max(page.outWidth, 0)) * uint64_t(std::max(page.outLength, 0)) > kMaxPixels)
                return;
            if (sizeFromData)
                s.m_geo.lineBytesOut = int(w * d);
            s.FitPage(page, stage);
        };
        const bool jpegPage = in.take<uint8_t>() % 2 == 0;
        if (jpegPage) {
            std::vector<uint8_t> jpeg = in.rest();
            uint32_t w = 0, h = 0, d = 0;
            if (jpeg.empty() || !s.DecodeJpeg(jpeg, &w, &h, &d))
                return;
            fit(w, h, d, uint64_t(w) * h * d);
            return;
        }
        const uint32_t rawWidth = in.take<uint32_t>();
        const uint32_t rawDepth = uint32_t(a3::BytesPerPixelOfDataType(in.take<uint8_t>()));
        std::vector<uint8_t> raw = in.rest();
        if (raw.empty() || rawWidth == 0 || rawDepth == 0)
            return;
        if (!s.m_image.Reserve(std::max<uint64_t>(raw.size(), s.m_geo.inputSize)))
            return;
        std::memcpy(s.m_image.data(), raw.data(), raw.size());
        const uint32_t lines = uint32_t(raw.size() / (uint64_t(rawWidth) * rawDepth));
        fit(rawWidth, lines, rawDepth, raw.size());
    }
};

}  // namespace swlld

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kelmar::fuzz::Input in(data, size);
    swlld::A3PageFuzz::Run(in);
    return 0;
}
