#include "appkit/qt/QMMainQueue.h"

#include <QCoreApplication>

#include "platform/dispatch/dispatch.h"

namespace qm {

void installQtMainQueue()
{
    platform::dispatch::installMainPoster([](platform::dispatch::Task task) {
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    });
}

void removeQtMainQueue() { platform::dispatch::installMainPoster({}); }

} // namespace qm
