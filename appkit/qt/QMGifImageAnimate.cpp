#include "appkit/qt/QMGifImageAnimate.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <cmath>
#include <mutex>

#include "appkit/qt/QMGifFrames.h"
#include "platform/dispatch/dispatch.h"

namespace qm {

// Shared by the animator, its ticks and the images on their way to the main
// thread; the frame source lives only here and only under the lock.
struct QMGifImageAnimate::State
{
    std::mutex mutex;
    bool stopped = false;
    QByteArray data;
    std::unique_ptr<QBuffer> buffer;
    std::unique_ptr<QImageReader> reader;
    int readerNext = 0; // the frame the reader yields next
    unsigned playIndex = 0;
    int count = 0;
    bool hasView = false; // read by ticks; the view itself only on the main thread
    QPointer<QLabel> view; // main thread only

    // Frame i as an image (null when it cannot be decoded). Frames come in
    // order, so going back means reading again from the start.
    QImage decode(int i)
    {
        if (!reader || readerNext > i) {
            buffer = std::make_unique<QBuffer>(&data);
            buffer->open(QIODevice::ReadOnly);
            reader = std::make_unique<QImageReader>(buffer.get(), "gif");
            readerNext = 0;
        }
        QImage image;
        while (readerNext <= i) {
            image = reader->read();
            ++readerNext;
            if (image.isNull())
                break;
        }
        return readerNext == i + 1 ? image : QImage();
    }

    void release()
    {
        reader.reset();
        buffer.reset();
        data.clear();
    }
};

namespace {

void showOnMain(const std::shared_ptr<QMGifImageAnimate::State> &state, QImage image)
{
    platform::dispatch::mainQueue().async([state, image = std::move(image)] {
        QLabel *view = nullptr;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped)
                return;
            view = state->view.data();
            if (!view)
                state->hasView = false; // the view is gone: later ticks stop
        }
        if (view && !image.isNull())
            view->setPixmap(QPixmap::fromImage(image));
    });
}

} // namespace

QMGifImageAnimate::QMGifImageAnimate(const QByteArray &gifData, std::shared_ptr<QMTickSource> clock)
    : state_(std::make_shared<State>())
    , clock_(std::move(clock))
{
    const QMGifInfo info = readGifInfo(gifData);
    count_ = int(info.frames.size());
    duration_ = gifDuration(info.frames);
    state_->data = gifData;
    state_->count = count_;
}

QMGifImageAnimate::~QMGifImageAnimate() { stopAnimation(); }

std::chrono::nanoseconds QMGifImageAnimate::period() const
{
    if (count_ < 2)
        return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(std::llround(duration_ / count_ * 1e9));
}

unsigned QMGifImageAnimate::playIndex() const
{
    std::lock_guard lock(state_->mutex);
    return state_->playIndex;
}

void QMGifImageAnimate::setImageView(QLabel *view)
{
    std::lock_guard lock(state_->mutex);
    state_->view = view;
    state_->hasView = view != nullptr;
}

QLabel *QMGifImageAnimate::imageView() const
{
    std::lock_guard lock(state_->mutex);
    return state_->view.data();
}

void QMGifImageAnimate::startAnimation()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped || ticker_ || count_ == 0)
            return;
        if (count_ < 2) {
            // A still image: shown once.
            if (state_->hasView)
                showOnMain(state_, state_->decode(0));
            return;
        }
    }
    // Each tick: wrap after the last frame, decode, hand the image to the main
    // queue and move on; without a view the animation stops.
    std::weak_ptr<State> weak = state_;
    ticker_ = clock_->startRepeating(period(), [weak] {
        auto state = weak.lock();
        if (!state)
            return;
        std::unique_lock lock(state->mutex);
        if (state->stopped)
            return;
        if (!state->hasView) {
            state->stopped = true;
            state->release();
            return;
        }
        if (state->playIndex >= unsigned(state->count))
            state->playIndex = 0;
        QImage image = state->decode(int(state->playIndex));
        ++state->playIndex;
        lock.unlock();
        showOnMain(state, std::move(image));
    });
}

void QMGifImageAnimate::stopAnimation()
{
    // The timer first: once cancel() returns no tick runs or will run, so
    // releasing the frames below cannot meet one.
    if (ticker_)
        ticker_->cancel();
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->release();
}

} // namespace qm
