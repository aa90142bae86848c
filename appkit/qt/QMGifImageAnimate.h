// Plays a GIF animation in an image view (a QLabel). The animation ticks at
// the average frame delay of the file (one loop's play time divided by the
// number of frames) and starts again from the first frame after the last.
// Frames are decoded on a background thread; images are set on the main
// thread through the main queue (installQtMainQueue).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <chrono>
#include <memory>

#include "appkit/qt/QMTickSource.h"

namespace qm {

// Decodes the frames of one animation. Called on the tick's thread (or a
// background queue), never two calls at a time, never under the animator's
// own lock.
class QMGifFrameSource
{
public:
    virtual ~QMGifFrameSource() = default;
    // Frame i as an image; null when it cannot be decoded.
    virtual QImage frame(int i) = 0;
    // The GIF reader over the data.
    static std::unique_ptr<QMGifFrameSource> reader(const QByteArray &gifData);
};

class QMGifImageAnimate
{
public:
    // Reads the frame list and the play time of one loop from the data.
    explicit QMGifImageAnimate(const QByteArray &gifData, std::shared_ptr<QMTickSource> clock = QMTickSource::system());
    // The same with the frames decoded by the given source.
    QMGifImageAnimate(
        const QByteArray &gifData, std::shared_ptr<QMTickSource> clock, std::unique_ptr<QMGifFrameSource> frames);
    ~QMGifImageAnimate(); // stops the animation
    QMGifImageAnimate(const QMGifImageAnimate &) = delete;
    QMGifImageAnimate &operator=(const QMGifImageAnimate &) = delete;

    int count() const { return count_; }
    // One loop's play time in seconds (0 for fewer than two frames).
    double duration() const { return duration_; }
    // The tick period: duration / count (zero for a still image).
    std::chrono::nanoseconds period() const;
    // The frame the next tick shows.
    unsigned playIndex() const;

    // The view that shows the frames (held weakly).
    void setImageView(QLabel *view);
    QLabel *imageView() const;

    // Starts ticking at once. A still image is shown once, without a timer.
    // Does nothing once the animation has been stopped.
    void startAnimation();
    // Stops for good: cancels the timer and releases the frames. Showing the
    // animation again takes a new animator. Call on the main thread.
    void stopAnimation();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<QMTickSource> clock_;
    std::unique_ptr<QMTicker> ticker_;
    int count_ = 0;
    double duration_ = 0;
};

} // namespace qm
