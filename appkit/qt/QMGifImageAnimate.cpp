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

namespace {

// Frames come in order, so going back means reading again from the start.
class ReaderFrameSource : public QMGifFrameSource
{
public:
    explicit ReaderFrameSource(const QByteArray &data)
        : data_(data)
    {
    }
    QImage frame(int i) override
    {
        if (!reader_ || readerNext_ > i) {
            buffer_ = std::make_unique<QBuffer>(&data_);
            buffer_->open(QIODevice::ReadOnly);
            reader_ = std::make_unique<QImageReader>(buffer_.get(), "gif");
            readerNext_ = 0;
        }
        QImage image;
        while (readerNext_ <= i) {
            image = reader_->read();
            ++readerNext_;
            if (image.isNull())
                break;
        }
        return readerNext_ == i + 1 ? image : QImage();
    }

private:
    QByteArray data_;
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QImageReader> reader_;
    int readerNext_ = 0; // the frame the reader yields next
};

} // namespace

std::unique_ptr<QMGifFrameSource> QMGifFrameSource::reader(const QByteArray &gifData)
{
    return std::make_unique<ReaderFrameSource>(gifData);
}

// Shared by the animator, its ticks and the images on their way to the main
// thread. `mutex` guards the play state and is held only for a few reads and
// writes; the frame source has a lock of its own, held while a frame is
// decoded, so the main thread never waits for a decode.
struct QMGifImageAnimate::State
{
    std::mutex mutex;
    bool stopped = false;
    unsigned playIndex = 0;
    int count = 0;
    bool hasView = false; // read by ticks; the view itself only on the main thread
    QPointer<QLabel> view; // main thread only

    std::mutex decodeMutex;
    std::unique_ptr<QMGifFrameSource> frames; // under decodeMutex

    QImage decode(int i)
    {
        std::lock_guard lock(decodeMutex);
        return frames ? frames->frame(i) : QImage();
    }
    void releaseFrames()
    {
        std::lock_guard lock(decodeMutex);
        frames.reset();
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
    : QMGifImageAnimate(gifData, std::move(clock), QMGifFrameSource::reader(gifData))
{
}

QMGifImageAnimate::QMGifImageAnimate(
    const QByteArray &gifData, std::shared_ptr<QMTickSource> clock, std::unique_ptr<QMGifFrameSource> frames)
    : state_(std::make_shared<State>())
    , clock_(std::move(clock))
{
    const QMGifInfo info = readGifInfo(gifData);
    count_ = int(info.frames.size());
    duration_ = gifDuration(info.frames);
    state_->frames = std::move(frames);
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
            // A still image: decoded once on a background queue and shown.
            if (state_->hasView)
                platform::dispatch::globalQueue().async([state = state_] { showOnMain(state, state->decode(0)); });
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
        int index = 0;
        bool noView = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopped)
                return;
            noView = !state->hasView;
            if (noView) {
                state->stopped = true;
            } else {
                if (state->playIndex >= unsigned(state->count))
                    state->playIndex = 0;
                index = int(state->playIndex++);
            }
        }
        if (noView) {
            state->releaseFrames();
            return;
        }
        showOnMain(state, state->decode(index));
    });
}

void QMGifImageAnimate::stopAnimation()
{
    // The timer first: once cancel() returns no tick runs or will run, so
    // releasing the frames below cannot meet one.
    if (ticker_)
        ticker_->cancel();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->releaseFrames();
}

} // namespace qm
