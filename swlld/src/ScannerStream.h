// The transport a scanner class opens for an LLDDeviceInfo record.
#pragma once

#include <memory>

#include "ITStream.h"
#include "ScanLLD.h"
#include "ScannerConfig.h"

namespace swlld {

class CUSBStream;

// A USB stream that has looked for the device (and taken the engine's USB
// lock; *found gets GetUSBMfpDev's status, *usb the stream) for a USB
// record, else a network stream on the config's port (*found 0, *usb null);
// the config's own stream when it has one. Null without memory.
std::unique_ptr<ITStream> NewScannerStream(LLDDeviceInfo *info, const ScannerConfig &config, CUSBStream **usb,
                                           int *found);

} // namespace swlld
