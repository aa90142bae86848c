// Helpers of the kit's widget tests: screenshots kept as artifacts, pixel
// colours, languages to switch to, pointer events, log capture.
#pragma once

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "appkit/Bundle.h"
#include "appkit/qt/QMKitFlavour.h"
#include "platform/log/log.h"

namespace kitqt {

// Screenshots go to <build>/tests/artifacts/appkit_qt.
inline QString artifactDir()
{
    const char *build = std::getenv("KELMAR_BUILD_DIR");
    QString dir = QString::fromLocal8Bit(build ? build : KIT_TEST_BUILD_DIR) + "/tests/artifacts/appkit_qt";
    QDir().mkpath(dir);
    return dir;
}

inline QString safeName(QString name)
{
    for (QChar &c : name)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
            c = u'_';
    return name;
}

// The widget as drawn over its parent (so translucent looks show what they
// do on a page), saved as <artifacts>/<name>.png.
inline QImage shot(QWidget *w, const QString &name)
{
    QImage image;
    if (QWidget *parent = w->isWindow() ? nullptr : w->parentWidget())
        image = parent->grab(QRect(w->pos(), w->size())).toImage();
    else
        image = w->grab().toImage();
    image.save(artifactDir() + "/" + safeName(name) + ".png");
    return image;
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour drawn at alpha over white.
inline QColor overWhite(const QColor &c, qreal alpha)
{
    auto mix = [alpha](int v) { return int(std::lround(v * alpha + 255 * (1 - alpha))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

#define KIT_COMPARE_COLOUR(actual, expected)                                                                           \
    QVERIFY2(kitqt::near((actual), (expected)),                                                                        \
        qPrintable(QStringLiteral("colour %1, expected %2").arg(QColor(actual).name(), QColor(expected).name())))

// A resource folder whose language folders hold empty tables, made the
// application's resources; use() switches the language.
class Languages
{
public:
    explicit Languages(const QStringList &codes)
    {
        for (const QString &code : codes) {
            QDir(dir_.path()).mkpath(code + ".lproj");
            QFile f(dir_.path() + "/" + code + ".lproj/Localizable.strings");
            f.open(QIODevice::WriteOnly);
        }
        qm::Bundle::main().setResourcePath(dir_.path().toStdString());
    }
    // Writes a language's table: key = value lines.
    void write(const QString &code, const QList<QPair<QString, QString>> &entries)
    {
        QFile f(dir_.path() + "/" + code + ".lproj/Localizable.strings");
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const auto &[key, value] : entries)
            f.write(QStringLiteral("\"%1\" = \"%2\";\n").arg(key, value).toUtf8());
    }
    // An empty code leaves no language chosen.
    void use(const QString &code)
    {
        if (code.isEmpty())
            qm::Bundle::main().showLanguage(std::nullopt);
        else
            QVERIFY(qm::Bundle::main().showLanguage(code.toStdString()));
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Sets the kit's flavour for one scope.
class FlavourScope
{
public:
    explicit FlavourScope(qm::KitFlavour f)
        : old_(qm::kitFlavour())
    {
        qm::setKitFlavour(f);
    }
    ~FlavourScope() { qm::setKitFlavour(old_); }

private:
    qm::KitFlavour old_;
};

// The pointer entering and leaving a widget.
inline void enter(QWidget *w)
{
    QPointF local(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent e(local, w->mapTo(w->window(), local), w->mapToGlobal(local));
    QApplication::sendEvent(w, &e);
}

inline void leave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Types text character by character (any script; QTest::keyClicks takes
// ASCII only).
inline void typeText(QWidget *w, const QString &text)
{
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Lines written to the application log while the object lives.
class LogCapture
{
public:
    LogCapture()
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512))
    {
        sink_->set_pattern("%v");
        platform::log::addSink(sink_);
        platform::log::setLevel(spdlog::level::trace);
    }
    ~LogCapture() { platform::log::removeSink(sink_); }
    QStringList lines() const
    {
        QStringList out;
        for (const auto &l : sink_->last_formatted())
            out << QString::fromStdString(l).trimmed();
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace kitqt
