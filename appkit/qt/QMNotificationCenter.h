// The application's default notification centre: named notifications with a
// sender object, posted and observed on the main thread. Delegates of the
// kit's controls receive the same notification records.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

namespace qm {

struct QMNotification
{
    QString name;
    QPointer<QObject> object;
};

class QMNotificationCenter : public QObject
{
    Q_OBJECT
public:
    static QMNotificationCenter *defaultCenter();

    // Emits posted(notification) to every observer, synchronously.
    void post(const QMNotification &notification);

signals:
    void posted(const qm::QMNotification &notification);

private:
    QMNotificationCenter() = default;
};

// Calls delegate->method(notification) when the delegate has a slot or
// invokable of that name taking a qm::QMNotification; answers whether it did.
bool callDelegate(QObject *delegate, const char *method, const QMNotification &notification);

} // namespace qm

Q_DECLARE_METATYPE(qm::QMNotification)
