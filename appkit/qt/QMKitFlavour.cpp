#include "appkit/qt/QMKitFlavour.h"

#include <atomic>

namespace qm {

namespace {
std::atomic<KitFlavour> g_flavour {KitFlavour::Installer};
}

KitFlavour kitFlavour() { return g_flavour.load(std::memory_order_relaxed); }

void setKitFlavour(KitFlavour flavour) { g_flavour.store(flavour, std::memory_order_relaxed); }

} // namespace qm
