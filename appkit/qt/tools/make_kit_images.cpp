// Draws the kit's own images (selection marks of rows and cards) at twice
// their 16-point size into a folder: make_kit_images <folder>. The PNGs in
// resources/images come from this program.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSize = 32; // 16 points at a device pixel ratio of 2
const QColor kBlue(0x69, 0xA2, 0xEE);
const QColor kPaleBlue(0xC1, 0xDB, 0xFF);
const QColor kGrey(0xBE, 0xBE, 0xBE);

QImage canvas(const std::function<void(QPainter &)> &draw)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return image;
}

void ring(QPainter &p, const QColor &stroke, const QColor &fill)
{
    p.setPen(QPen(stroke, 2.5));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
}

void dot(QPainter &p, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(16, 16), 6, 6);
}

void box(QPainter &p, const QColor &stroke, const QColor &fill)
{
    p.setPen(QPen(stroke, 2.5));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(4.25, 4.25, 23.5, 23.5), 5, 5);
}

void check(QPainter &p, const QColor &colour)
{
    QPainterPath path;
    path.moveTo(9.5, 16.5);
    path.lineTo(14, 21);
    path.lineTo(22.5, 11.5);
    p.setPen(QPen(colour, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_kit_images <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    struct Image
    {
        const char *name;
        std::function<void(QPainter &)> draw;
    };
    const Image images[] = {
        // Single-choice rows: a radio mark, white on the blue of a selected row.
        {"icon_sigle_selected", [](QPainter &p) { ring(p, Qt::white, Qt::transparent), dot(p, Qt::white); }},
        {"icon_sigle_select_bg", [](QPainter &p) { ring(p, kGrey, Qt::white); }},
        // Multiple-choice rows: a check box.
        {"icon_selected_printer", [](QPainter &p) { box(p, Qt::white, Qt::white), check(p, kBlue); }},
        {"Rectangle 394", [](QPainter &p) { box(p, kGrey, Qt::white); }},
        // Selection cards: a blue radio mark on white.
        {"icon_selected", [](QPainter &p) { ring(p, kBlue, Qt::white), dot(p, kBlue); }},
        {"icon_select_bg", [](QPainter &p) { ring(p, kPaleBlue, Qt::white); }},
    };
    for (const Image &img : images) {
        const QString path = out.filePath(QString::fromLatin1(img.name) + "@2x.png");
        if (!canvas(img.draw).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
