// Named images, as pages ask for them by name: the application's resource
// folder first ("<name>@2x.png", then "<name>.png"), then the kit's own
// images compiled into the library. Images at twice the size carry a device
// pixel ratio of 2, so they keep their logical size and stay sharp on dense
// screens.
#pragma once

#include <QPixmap>
#include <QString>

namespace qm {

// The image, or a null pixmap when no image has that name.
QPixmap imageNamed(const QString &name);

} // namespace qm
