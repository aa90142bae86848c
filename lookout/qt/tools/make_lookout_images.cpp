// Draws the status monitor's model images and status animations into
// resources/lookout (run by hand when they change):
//   make_lookout_images <resources/lookout/9346> <model folder>...
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>

#include "appkit/qt/testing/GifWriter.h"

namespace {

using Draw = std::function<void(QPainter &, int frame)>;

QImage printerImage()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xEA, 0xEE));
    p.drawRoundedRect(28, 70, 200, 120, 18, 18);
    p.setBrush(QColor(0xC9, 0xCE, 0xD6));
    p.drawRoundedRect(58, 40, 140, 40, 8, 8);
    p.setBrush(Qt::white);
    p.drawRect(72, 170, 112, 50);
    p.setBrush(QColor(0xD2, 0x21, 0x2B));
    p.drawEllipse(190, 90, 16, 16);
    p.setBrush(QColor(0x55, 0x5B, 0x66));
    p.drawRect(60, 150, 136, 10);
    return image;
}

QByteArray animation(const Draw &draw, int frames)
{
    std::vector<qm::testing::GifFrame> list;
    for (int i = 0; i < frames; ++i) {
        QImage image(200, 140, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        draw(p, i);
        p.end();
        list.push_back({image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), 30});
    }
    return qm::testing::writeGif(list);
}

void printerBody(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC9, 0xCE, 0xD6));
    p.drawRect(40, 40, 120, 70);
    p.setBrush(QColor(0x55, 0x5B, 0x66));
    p.drawRect(55, 95, 90, 6);
}

void save(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString series = argv[1];
    for (int i = 2; i < argc; ++i) {
        const QString model = series + "/" + argv[i];
        QDir().mkpath(model + "/Gif");
        printerImage().save(model + "/" + argv[i] + ".png");
        const QString gif = model + "/Gif/";
        save(gif + "10000.gif",
            animation(
                [](QPainter &p, int f) {
                    printerBody(p);
                    p.setBrush(f % 2 ? QColor(0xD2, 0x21, 0x2B) : QColor(0xEA, 0xEE, 0xF4));
                    p.drawEllipse(140, 50, 14, 14);
                },
                2));
        save(gif + "jam.gif",
            animation(
                [](QPainter &p, int f) {
                    printerBody(p);
                    p.setBrush(Qt::white);
                    p.setPen(QColor(0x33, 0x33, 0x33));
                    p.drawRect(70, 100 + 8 * f, 60, 30);
                },
                4));
        save(gif + "cover.gif",
            animation(
                [](QPainter &p, int f) {
                    printerBody(p);
                    p.setBrush(QColor(0xD2, 0x21, 0x2B));
                    p.drawRect(40, 40 - 6 * f, 120, 8);
                },
                4));
        save(gif + "paper.gif",
            animation(
                [](QPainter &p, int f) {
                    printerBody(p);
                    p.setBrush(Qt::white);
                    p.setPen(QColor(0x33, 0x33, 0x33));
                    p.drawRect(60, 10 + 8 * f, 80, 30);
                },
                4));
        save(gif + "toner.gif",
            animation(
                [](QPainter &p, int f) {
                    printerBody(p);
                    p.setBrush(Qt::black);
                    p.drawRect(70, 60, 60 - 15 * f, 16);
                },
                4));
    }
    return 0;
}
