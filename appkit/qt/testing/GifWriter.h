// Writes small GIF files for tests and demos (giflib): one frame per image,
// each with its delay, or with no graphic control extension at all.
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace qm::testing {

struct GifFrame
{
    QImage image; // every frame the size of the first; at most 256 colours in all
    int delayCs = -1; // hundredths of a second; -1: the frame carries no delay
};

// The GIF bytes, or an empty array when the frames cannot be written.
QByteArray writeGif(const std::vector<GifFrame> &frames);

// A frame of one colour.
QImage solidImage(int width, int height, QColor colour);

} // namespace qm::testing
