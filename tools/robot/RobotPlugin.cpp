// The plug-in Qt creates at application start-up when QT_QPA_GENERIC_PLUGINS
// names "kelmar-robot:<route>"; Qt owns the robot and deletes it with the
// application.
#include <QGenericPlugin>

#include "Robot.h"

namespace robot {

class RobotPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "robot.json")
public:
    QObject *create(const QString &key, const QString &route) override
    {
        if (key.compare(QLatin1String("kelmar-robot"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new Robot(route);
    }
};

} // namespace robot

#include "RobotPlugin.moc"
