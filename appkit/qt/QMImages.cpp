#include "appkit/qt/QMImages.h"

#include <QFile>

#include "appkit/Bundle.h"

static void initKitImages() { Q_INIT_RESOURCE(appkit_images); }

namespace qm {

namespace {

QPixmap load(const QString &path, qreal ratio)
{
    QPixmap pixmap;
    if (!pixmap.load(path))
        return {};
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

QPixmap imageNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    static const bool once = (initKitImages(), true);
    (void)once;
    auto &bundle = Bundle::main();
    if (auto p = bundle.pathForResource((name + "@2x").toStdString(), "png"))
        return load(QString::fromStdString(*p), 2);
    if (auto p = bundle.pathForResource(name.toStdString(), "png"))
        return load(QString::fromStdString(*p), 1);
    QString kit = ":/qm/images/" + name + "@2x.png";
    if (QFile::exists(kit))
        return load(kit, 2);
    return {};
}

} // namespace qm
