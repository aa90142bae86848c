// The module's handlers in the host's callback table and the registry of
// open device objects.
#pragma once

#include <cstddef>

#include "platform/imagecapture/ICADevices.h"

namespace foxglove {

// Fills gICDScannerCallbackFunctions and creates the registry.
void installCallbackTable();
// Releases every registered device object.
void releaseRegistry();
size_t registeredDeviceCount();

} // namespace foxglove
