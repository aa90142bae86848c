#include "appkit/qt/QMMainQueue.h"

#include "platform/dispatch/qt/qt_main_queue.h"

namespace qm {

void installQtMainQueue() { platform::dispatch::installQtMainPoster(); }

void removeQtMainQueue() { platform::dispatch::removeQtMainPoster(); }

} // namespace qm
