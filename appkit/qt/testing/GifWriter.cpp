#include "appkit/qt/testing/GifWriter.h"

#include <QHash>
#include <gif_lib.h>

namespace qm::testing {

namespace {

int appendBytes(GifFileType *gif, const GifByteType *bytes, int length)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(bytes), length);
    return length;
}

} // namespace

QImage solidImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray writeGif(const std::vector<GifFrame> &frames)
{
    if (frames.empty() || frames.front().image.isNull())
        return {};
    const int w = frames.front().image.width(), h = frames.front().image.height();

    // One global palette of every colour used (256 entries, unused ones black).
    QHash<QRgb, int> index;
    std::vector<GifColorType> colours;
    for (const auto &f : frames) {
        if (f.image.size() != QSize(w, h))
            return {};
        const QImage img = f.image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                QRgb c = img.pixel(x, y) | 0xFF000000u;
                if (!index.contains(c)) {
                    if (colours.size() == 256)
                        return {};
                    index.insert(c, int(colours.size()));
                    colours.push_back({GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))});
                }
            }
    }
    colours.resize(256, GifColorType {0, 0, 0});

    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendBytes, &error);
    if (!gif)
        return {};
    ColorMapObject *map = GifMakeMapObject(256, colours.data());
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    for (const auto &f : frames) {
        if (!ok)
            break;
        if (f.delayCs >= 0) {
            GraphicsControlBlock gcb {DISPOSE_DO_NOT, false, f.delayCs, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
        const QImage img = f.image.convertToFormat(QImage::Format_RGB32);
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        for (int y = 0; ok && y < h; ++y) {
            for (int x = 0; x < w; ++x)
                line[std::size_t(x)] = GifPixelType(index.value(img.pixel(x, y) | 0xFF000000u));
            ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    return ok ? out : QByteArray();
}

} // namespace qm::testing
