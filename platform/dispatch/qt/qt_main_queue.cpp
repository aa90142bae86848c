#include "platform/dispatch/qt/qt_main_queue.h"

#include <QCoreApplication>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

void installQtMainPoster()
{
    installMainPoster([](Task task) {
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    });
}

void removeQtMainPoster() { installMainPoster({}); }

} // namespace platform::dispatch
