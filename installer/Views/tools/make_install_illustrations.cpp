// Draws the install animation's pictures (how the computer, the router and
// the printer are connected) at twice their 440 x 220 point size into a
// folder: make_install_illustrations <folder>. The PNGs in resources/images
// named "illustration_*" come from this program.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kWidth = 440, kHeight = 220; // points; drawn at a device pixel ratio of 2
const QColor kInk(0x33, 0x33, 0x33);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kPale(0xE8, 0xEE, 0xF6);
const QColor kRed(0xD2, 0x21, 0x2B);
const QColor kBlue(0x69, 0xA2, 0xEE);

const QPointF kComputer(80, 130), kPrinter(360, 130), kRouter(220, 52);

void computer(QPainter &p, QPointF c)
{
    p.setPen(QPen(kInk, 2));
    p.setBrush(kPale);
    p.drawRoundedRect(QRectF(c.x() - 42, c.y() - 34, 84, 56), 4, 4);
    p.drawLine(QPointF(c.x(), c.y() + 22), QPointF(c.x(), c.y() + 34));
    p.drawLine(QPointF(c.x() - 20, c.y() + 34), QPointF(c.x() + 20, c.y() + 34));
}

void printer(QPainter &p, QPointF c)
{
    p.setPen(QPen(kInk, 2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(c.x() - 24, c.y() - 40, 48, 18)); // paper
    p.setBrush(kPale);
    p.drawRoundedRect(QRectF(c.x() - 44, c.y() - 24, 88, 48), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(c.x() - 28, c.y() + 8, 56, 10)); // output tray
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(c.x() + 32, c.y() - 12), 3, 3);
}

void router(QPainter &p, QPointF c)
{
    p.setPen(QPen(kInk, 2));
    p.setBrush(kPale);
    p.drawRoundedRect(QRectF(c.x() - 36, c.y() - 10, 72, 22), 5, 5);
    p.drawLine(QPointF(c.x() - 24, c.y() - 10), QPointF(c.x() - 30, c.y() - 32));
    p.drawLine(QPointF(c.x() + 24, c.y() - 10), QPointF(c.x() + 30, c.y() - 32));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(c.x() - 14 + 14 * i, c.y() + 1), 2.5, 2.5);
}

void label(QPainter &p, QPointF at, const QString &text, const QColor &colour)
{
    QFont f = p.font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(QRectF(at.x() - 30, at.y() - 9, 60, 18), Qt::AlignCenter, text);
}

// A cable: a solid line with a small plug at each end, and its name.
void cable(QPainter &p, QPointF a, QPointF b, const QString &name, const QColor &colour)
{
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(a.x() - 4, a.y() - 4, 8, 8));
    p.drawRect(QRectF(b.x() - 4, b.y() - 4, 8, 8));
    const QPointF mid = (a + b) / 2;
    label(p, mid + QPointF(0, a.y() == b.y() ? -12 : 0) + QPointF(a.y() == b.y() ? 0 : (b.x() > a.x() ? -22 : 22), 0),
        name, colour);
}

// Wi-Fi: a dashed line with signal arcs at its end.
void wireless(QPainter &p, QPointF a, QPointF b)
{
    p.setPen(QPen(kBlue, 2, Qt::DashLine, Qt::RoundCap));
    p.drawLine(a, b);
    p.setBrush(Qt::NoBrush);
    for (int r = 6; r <= 18; r += 6) {
        p.setPen(QPen(kBlue, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(a.x() - r, a.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    label(p, (a + b) / 2 + QPointF(b.x() > a.x() ? -24 : 24, 0), "Wi-Fi", kBlue);
}

// The computer's link to the router: way 1 a network cable, way 2 Wi-Fi.
void computerToRouter(QPainter &p, int way)
{
    const QPointF from(kComputer.x() + 10, kComputer.y() - 34), to(kRouter.x() - 36, kRouter.y() + 4);
    if (way == 1)
        cable(p, from, to, "LAN", kInk);
    else
        wireless(p, from, to);
}

QImage canvas(const std::function<void(QPainter &)> &draw)
{
    QImage image(kWidth * 2, kHeight * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xFC, 0xFC, 0xFC));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    draw(p);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_install_illustrations <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QPointF usbFrom(kComputer.x() + 42, kComputer.y()), usbTo(kPrinter.x() - 44, kPrinter.y());
    const QPointF printerUp(kPrinter.x() - 10, kPrinter.y() - 40), routerRight(kRouter.x() + 36, kRouter.y() + 4);
    struct Image
    {
        const char *name;
        std::function<void(QPainter &)> draw;
    };
    const Image images[] = {
        {"illustration_usb_step1",
            [&](QPainter &p) {
                computer(p, kComputer), printer(p, kPrinter);
                cable(p, usbFrom, usbTo, "USB", kRed);
            }},
        // Wi-Fi set-up: the computer on the router, the printer on the computer's USB port.
        {"illustration_wifi1_step1",
            [&](QPainter &p) {
                computer(p, kComputer), printer(p, kPrinter), router(p, kRouter);
                computerToRouter(p, 1);
                cable(p, usbFrom, usbTo, "USB", kRed);
            }},
        {"illustration_wifi2_step1",
            [&](QPainter &p) {
                computer(p, kComputer), printer(p, kPrinter), router(p, kRouter);
                computerToRouter(p, 2);
                cable(p, usbFrom, usbTo, "USB", kRed);
            }},
        // Wired printer: the computer and the printer on the same router.
        {"illustration_net1_step1",
            [&](QPainter &p) {
                computer(p, kComputer), printer(p, kPrinter), router(p, kRouter);
                computerToRouter(p, 1);
                cable(p, routerRight, printerUp, "LAN", kRed);
            }},
        {"illustration_net2_step1",
            [&](QPainter &p) {
                computer(p, kComputer), printer(p, kPrinter), router(p, kRouter);
                computerToRouter(p, 2);
                cable(p, routerRight, printerUp, "LAN", kRed);
            }},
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
