// Construction, scratch memory, paper sizes, edge erasing, inversion and the
// packed-format conversions of the M scanner.
#include "CImageEffect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Chain.h"
#include "EffectTrace.h"
#include "ImageEffectTables.h"
#include "Layout.h"

using effects::Trace;

CImageEffect::CImageEffect()
{
    const auto t24 = effects::buildToneTable24();
    const auto t8 = effects::buildToneTable8();
    std::copy(t24.begin(), t24.end(), toneTable24);
    std::copy(t8.begin(), t8.end(), toneTable8);
    gammaBits = 24;
    gammaValue = 1.0;
    CreateGammaTable();
    for (int i = 0; i < 256; ++i)
        curveR[i] = curveG[i] = curveB[i] = static_cast<uint8_t>(i);
    m_iDevicePlatform = 11;
}

// Copies the tables; the scratch buffer stays with its owner.
CImageEffect::CImageEffect(const CImageEffect &other) { *this = other; }

CImageEffect &CImageEffect::operator=(const CImageEffect &other)
{
    if (this == &other)
        return *this;
    m_iDevicePlatform = other.m_iDevicePlatform;
    std::memcpy(toneTable24, other.toneTable24, 256);
    std::memcpy(toneTable8, other.toneTable8, 256);
    std::memcpy(gammaTable, other.gammaTable, 256);
    std::memcpy(curveR, other.curveR, 256);
    std::memcpy(curveG, other.curveG, 256);
    std::memcpy(curveB, other.curveB, 256);
    gammaBits = other.gammaBits;
    gammaValue = other.gammaValue;
    return *this;
}

CImageEffect::~CImageEffect() = default;

void CImageEffect::SetDevicePlatform(int platform) { m_iDevicePlatform = platform; }

// Returns a scratch area of at least `size` bytes owned by this object, or null.
// Kept between calls: a fresh page-sized allocation per page costs more in page
// faults than the rotation itself.
uint8_t *CImageEffect::scratch(uint64_t size)
{
    if (size > m_scratchSize || !m_scratch) {
        m_scratch.reset();
        m_scratchSize = 0;
        m_scratch.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
        if (!m_scratch)
            return nullptr;
        m_scratchSize = size;
    }
    return m_scratch.get();
}

void CImageEffect::ReleaseScratch()
{
    m_scratch.reset();
    m_scratchSize = 0;
}

int CImageEffect::GetPaperSize(uint32_t width, uint32_t height, uint32_t resolution)
{
    Trace("-->CImageEffect::GetPaperSize(imageWidth=%d, imageHeight=%d, imageRes=%d)\n", static_cast<int>(width),
        static_cast<int>(height), static_cast<int>(resolution));
    if (resolution == 0) {
        Trace("<--CImageEffect::GetPaperSize() with ERROR_ParameterInvalid\n");
        return 0;
    }
    const int64_t w = int64_t {width} * 2540 / resolution;
    const int64_t h = int64_t {height} * 2540 / resolution;
    int code = 0;
    for (const auto &p : effects::paperTable)
        if (std::llabs(p.width - w) < 200 && std::llabs(p.height - h) < 200)
            code = p.code;
    Trace("<--CImageEffect::GetPaperSize(%d)\n", code);
    return code;
}

int CImageEffect::GetPaperSize2(int paperCode, uint32_t *width, uint32_t *height)
{
    Trace("-->CImageEffect::GetPaperSize2(PaperSizeIdx=%d)\n", paperCode);
    if (width == nullptr || height == nullptr)
        return 1;
    bool found = false;
    for (const auto &p : effects::paperTable)
        if (p.code == paperCode) {
            *width = static_cast<uint32_t>(p.width);
            *height = static_cast<uint32_t>(p.height);
            found = true;
        }
    if (!found)
        return 1;
    Trace("<--CImageEffect::GetPaperSize2(PaperWidth=%d, PaperHeight=%d)\n", static_cast<int>(*width),
        static_cast<int>(*height));
    return 0;
}

int CImageEffect::ImgEdgeErase(
    uint8_t *buffer, SrcImgInfo *info, int left, int right, int top, int bottom, int rowsBefore, uint32_t pageRows)
{
    Trace("-->CImageEffect::ImgEdgeErase()\n");
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::ImgEdgeErase() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    const uint64_t width = info->ImageWidth, height = info->ImageHeight, line = info->ImageLineBytes;
    const uint64_t bits = info->bitsPerPixel;
    if (bits == 0 || !effects::detail::rowsFit(width, height, line, bits, effects::detail::kUnknownLength)) {
        Trace("<--CImageEffect::ImgEdgeErase() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    const int64_t H = static_cast<int64_t>(height);

    // Top margin: the rows of the page's first `top` rows that lie in this band.
    const int64_t topRows = std::min<int64_t>(top > rowsBefore ? int64_t {top} - rowsBefore : 0, H);
    if (top >= 1 && topRows > 0) {
        Trace("CImageEffect::ImgEdgeErase(iHTop=%d)\n", static_cast<int>(topRows));
        std::memset(buffer, 0xFF, static_cast<size_t>(topRows * static_cast<int64_t>(line)));
        if (topRows == H)
            return kOK;
    }

    // Bottom margin: the rows of the page's last `bottom` rows that lie in this band.
    const int64_t end = int64_t {rowsBefore} + H;
    const int64_t bottomRows
        = end < int64_t {pageRows} - bottom ? 0 : std::min<int64_t>(end + bottom - int64_t {pageRows}, H);
    if (bottom > 0 && bottomRows > 0) {
        Trace("CImageEffect::ImgEdgeErase(iHButtom=%d)\n", static_cast<int>(bottomRows));
        std::memset(buffer + (H - bottomRows) * static_cast<int64_t>(line), 0xFF,
            static_cast<size_t>(bottomRows * static_cast<int64_t>(line)));
        if (bottomRows == H)
            return kOK;
    }

    // Side margins of the rows between, limited to the row.
    if (topRows + bottomRows < H) {
        const uint64_t l = static_cast<uint64_t>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(width)));
        const uint64_t r = static_cast<uint64_t>(std::clamp<int64_t>(right, 0, static_cast<int64_t>(width)));
        const uint64_t leftBytes = bits * l / 8;
        const uint64_t rightStart = (width - r) * bits / 8, rightBytes = bits * r / 8;
        for (int64_t y = topRows; y < H - bottomRows; ++y) {
            uint8_t *row = buffer + static_cast<uint64_t>(y) * line;
            if (leftBytes)
                std::memset(row, 0xFF, leftBytes);
            if (rightBytes)
                std::memset(row + rightStart, 0xFF, rightBytes);
        }
    }
    return kOK;
}

int CImageEffect::ImgOpposite(uint8_t *buffer, uint64_t length, uint8_t /*bitsPerPixel*/)
{
    Trace("-->CImageEffect::ImgOpposite()\n");
    if (buffer == nullptr) {
        Trace("<--CImageEffect::ImgOpposite() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    if (m_plan != nullptr) {
        m_plan->invert = true; // ColorAdjustAll: over the whole rows it described
        return kOK;
    }
    for (uint64_t i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>(255 - buffer[i]);
    return kOK;
}

int CImageEffect::convertBGRPackedData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer)
{
    Trace("-->CImageEffect::convertBGRPackedData()\n");
    if (buffer == nullptr) {
        Trace("<--CImageEffect::convertBGRPackedData(ERROR_NULL_Point)\n");
        return kNullPoint;
    }
    if (bytesPerRow == 0) {
        Trace("<--CImageEffect::convertBGRPackedData(ERROR_ParameterInvalid)\n");
        return kParameterInvalid;
    }
    const uint32_t rows = length / bytesPerRow, pixels = bytesPerRow / 3;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t *p = buffer + uint64_t {y} * bytesPerRow;
        for (uint32_t k = 0; k < pixels; ++k, p += 3)
            std::swap(p[0], p[2]);
    }
    return kOK;
}

int CImageEffect::ConvertXRGBData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer, uint32_t *outLength)
{
    Trace("-->CImageEffect::ConvertXRGBData()\n");
    if (buffer == nullptr || outLength == nullptr) {
        Trace("<--CImageEffect::ConvertXRGBData(ERROR_NULL_Point)\n");
        return kNullPoint;
    }
    if (bytesPerRow == 0) {
        Trace("<--CImageEffect::ConvertXRGBData(ERROR_ParameterInvalid)\n");
        return kParameterInvalid;
    }
    const uint32_t rows = length / bytesPerRow, groups = bytesPerRow / 4;
    // Output rows follow each other without gaps, always behind the read position.
    uint8_t *out = buffer;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t *in = buffer + uint64_t {y} * bytesPerRow;
        for (uint32_t k = 0; k < groups; ++k, in += 4, out += 3) {
            const uint8_t g0 = in[0], g1 = in[1], g2 = in[2];
            out[0] = g2;
            out[1] = g1;
            out[2] = g0;
        }
    }
    *outLength = rows * groups * 3;
    Trace("<--CImageEffect::ConvertXRGBData()\n");
    return kOK;
}

namespace {

// Rows of three planes A, B, C of n samples each become packed pixels; `mirrored`
// writes the pixels from the end of the row. Trailing bytes of rows that are not
// a multiple of 3 keep their value.
int deinterlace(const char *name, bool mirrored, uint32_t bytesPerRow, uint32_t length, uint8_t *buffer)
{
    if (buffer == nullptr) {
        Trace("<--CImageEffect::%s(ERROR_NULL_Point)\n", name);
        return CImageEffect::kNullPoint;
    }
    if (bytesPerRow == 0) {
        Trace("<--CImageEffect::%s(ERROR_ParameterInvalid)\n", name);
        return CImageEffect::kParameterInvalid;
    }
    const uint32_t rows = length / bytesPerRow, n = bytesPerRow / 3;
    if (rows == 0)
        return CImageEffect::kOK;
    std::vector<uint8_t> tmp;
    try {
        tmp.resize(bytesPerRow);
    } catch (const std::bad_alloc &) {
        Trace("<--CImageEffect::%s(ERROR_NULL_Point)\n", name);
        return CImageEffect::kNullPoint;
    }
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t *row = buffer + uint64_t {y} * bytesPerRow;
        const uint8_t *a = row, *b = row + n, *c = row + 2 * uint64_t {n};
        std::memcpy(tmp.data(), row, bytesPerRow);
        for (uint32_t k = 0; k < n; ++k) {
            if (mirrored) {
                uint8_t *d = tmp.data() + bytesPerRow - 3 - 3 * uint64_t {k};
                d[0] = c[k];
                d[1] = a[k];
                d[2] = b[k];
            } else {
                uint8_t *d = tmp.data() + 3 * uint64_t {k};
                d[0] = b[k];
                d[1] = c[k];
                d[2] = a[k];
            }
        }
        std::memcpy(row, tmp.data(), bytesPerRow);
    }
    return CImageEffect::kOK;
}

} // namespace

int CImageEffect::ConvertInterlaceData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer)
{
    Trace("-->CImageEffect::ConvertInterlaceData()\n");
    return deinterlace("ConvertInterlaceData", false, bytesPerRow, length, buffer);
}

int CImageEffect::convertInterlaceMirroredData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer)
{
    Trace("-->CImageEffect::convertInterlaceMirroredData()\n");
    return deinterlace("convertInterlaceMirroredData", true, bytesPerRow, length, buffer);
}
