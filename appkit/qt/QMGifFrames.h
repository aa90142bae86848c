// The frame list of a GIF file, read from its block structure without
// decoding any pixels: how many frames it has and each frame's delay. Every
// read is bounded by the data; a file that breaks off keeps the frames read
// before the break.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace qm {

struct QMGifFrameInfo
{
    bool hasDelay = false; // the frame has a graphic control extension
    std::uint16_t delayCs = 0; // its delay in hundredths of a second
};

struct QMGifInfo
{
    bool valid = false; // a GIF header and screen descriptor were read
    int width = 0;
    int height = 0;
    std::vector<QMGifFrameInfo> frames;
};

QMGifInfo readGifInfo(const QByteArray &data);

// A frame's delay in seconds: its own delay when it has one, else 0.1 s;
// any delay below 0.011 s counts as 0.1 s.
double gifFrameDelay(const QMGifFrameInfo &frame);

// One loop's play time: 0 for fewer than 2 frames (a still image); else the
// sum of the frame delays, or count x 0.1 s when that sum is 0.
double gifDuration(const std::vector<QMGifFrameInfo> &frames);

} // namespace qm
