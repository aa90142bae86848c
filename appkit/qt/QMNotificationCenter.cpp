#include "appkit/qt/QMNotificationCenter.h"

#include <QByteArray>
#include <QMetaMethod>

namespace qm {

QMNotificationCenter *QMNotificationCenter::defaultCenter()
{
    static QMNotificationCenter *center = new QMNotificationCenter;
    return center;
}

void QMNotificationCenter::post(const QMNotification &notification) { emit posted(notification); }

bool callDelegate(QObject *delegate, const char *method, const QMNotification &notification)
{
    if (!delegate)
        return false;
    const QByteArray signature = QByteArray(method) + "(qm::QMNotification)";
    const int index = delegate->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()));
    if (index < 0)
        return false;
    return delegate->metaObject()->method(index).invoke(
        delegate, Qt::DirectConnection, Q_ARG(qm::QMNotification, notification));
}

} // namespace qm
