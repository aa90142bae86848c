// Which application the kit's widgets serve. The installer, the Wi-Fi tool
// and the uninstaller share the widgets, but a few of them wake or draw a
// little differently in the Wi-Fi tool and the uninstaller; each application
// names itself once, before it builds its first page.
#pragma once

namespace qm {

enum class KitFlavour {
    Installer, // also the status monitor's behaviour
    WifiTool,
    Uninstaller, // QMButton: no right-to-left rule; pointer title colours of its own
};

KitFlavour kitFlavour();
void setKitFlavour(KitFlavour flavour);

inline bool isWifiToolFlavour() { return kitFlavour() == KitFlavour::WifiTool; }

} // namespace qm
