#include "appkit/qt/QMGifFrames.h"

#include <cstring>

namespace qm {

namespace {

class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : p_(reinterpret_cast<const std::uint8_t *>(data.constData()))
        , size_(std::size_t(data.size()))
    {
    }
    bool has(std::size_t n) const { return size_ - pos_ >= n; }
    bool skip(std::size_t n)
    {
        if (!has(n))
            return false;
        pos_ += n;
        return true;
    }
    bool byte(std::uint8_t &out)
    {
        if (!has(1))
            return false;
        out = p_[pos_++];
        return true;
    }
    bool u16(std::uint16_t &out)
    {
        if (!has(2))
            return false;
        out = std::uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    const std::uint8_t *here() const { return p_ + pos_; }

    // Data sub-blocks up to and including the zero-length terminator.
    bool skipSubBlocks()
    {
        std::uint8_t len = 0;
        do {
            if (!byte(len) || !skip(len))
                return false;
        } while (len != 0);
        return true;
    }

private:
    const std::uint8_t *p_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::size_t colourTableSize(std::uint8_t packed) { return (packed & 0x80) ? 3u * (2u << (packed & 0x07)) : 0u; }

} // namespace

QMGifInfo readGifInfo(const QByteArray &data)
{
    QMGifInfo info;
    Reader r(data);
    if (!r.has(13) || (std::memcmp(r.here(), "GIF87a", 6) != 0 && std::memcmp(r.here(), "GIF89a", 6) != 0))
        return info;
    r.skip(6);
    std::uint16_t w = 0, h = 0;
    std::uint8_t packed = 0;
    r.u16(w);
    r.u16(h);
    r.byte(packed);
    r.skip(2); // background colour index, aspect ratio
    if (!r.skip(colourTableSize(packed)))
        return info;
    info.valid = true;
    info.width = w;
    info.height = h;

    QMGifFrameInfo pending;
    for (;;) {
        std::uint8_t introducer = 0;
        if (!r.byte(introducer) || introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            std::uint8_t label = 0;
            if (!r.byte(label))
                break;
            if (label == 0xF9) {
                // Graphic control extension: size 4, flags, delay, transparent index.
                std::uint8_t size = 0;
                if (!r.byte(size) || size < 4 || !r.has(size))
                    break;
                std::uint8_t flags = 0;
                std::uint16_t delay = 0;
                r.byte(flags);
                r.u16(delay);
                r.skip(size - 3u);
                pending = {true, delay};
            }
            if (!r.skipSubBlocks())
                break;
        } else if (introducer == 0x2C) {
            // Image descriptor: position and size (8 bytes), flags, colour table, LZW data.
            std::uint8_t flags = 0;
            if (!r.skip(8) || !r.byte(flags) || !r.skip(colourTableSize(flags)) || !r.skip(1) || !r.skipSubBlocks())
                break;
            info.frames.push_back(pending);
            pending = {};
        } else {
            break; // not a GIF block: the rest is not read
        }
    }
    return info;
}

double gifFrameDelay(const QMGifFrameInfo &frame)
{
    double delay = frame.hasDelay ? frame.delayCs / 100.0 : 0.1;
    return delay < 0.011 ? 0.1 : delay;
}

double gifDuration(const std::vector<QMGifFrameInfo> &frames)
{
    if (frames.size() < 2)
        return 0;
    double sum = 0;
    for (const auto &f : frames)
        sum += gifFrameDelay(f);
    return sum == 0 ? frames.size() * 0.1 : sum;
}

} // namespace qm
