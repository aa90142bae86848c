// Helpers of the tool's offscreen window tests: alerts, clicks as a pointer
// makes them, screenshots under <build>/tests/artifacts/<folder>.
#pragma once

#include "HomeWlan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/wlan/testing/fake_client.h"

namespace lanyard::testing {

// Upper bound of an event wait; tests end at the event.
inline constexpr int kPageWaitMs = 30000;

inline QImage shot(QWidget *w, const QString &folder, const QString &name)
{
    const char *build = std::getenv("KELMAR_BUILD_DIR");
    const QString dir = QString::fromLocal8Bit(build ? build : LANYARD_TEST_BUILD_DIR) + "/tests/artifacts/" + folder;
    QDir().mkpath(dir);
    QImage image = w->grab().toImage();
    image.save(dir + "/" + name + ".png");
    return image;
}

inline QMessageBox *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

inline void closeAlerts()
{
    while (auto *box = openAlert())
        box->done(0);
}

// Clicks once the button is laid out: the kit's buttons fire on a release
// inside their area only.
inline void click(QAbstractButton *button)
{
    const bool ready
        = QTest::qWaitFor([button] { return button->isVisible() && !button->size().isEmpty(); }, kPageWaitMs);
    QVERIFY2(ready,
        qPrintable(QStringLiteral("%1 \"%2\" visible %3 hidden %4 size %5x%6 window %7")
                       .arg(button->metaObject()->className(), button->text())
                       .arg(button->isVisible())
                       .arg(button->isHidden())
                       .arg(button->width())
                       .arg(button->height())
                       .arg(button->window()->metaObject()->className())));
    // The pointer comes in first, as a real click's does.
    const QPointF centre = QRectF(button->rect()).center();
    QEnterEvent enter(centre, centre, button->mapToGlobal(centre));
    QCoreApplication::sendEvent(button, &enter);
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

} // namespace lanyard::testing
