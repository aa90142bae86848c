// How the framework names a USB printer to the communication library: the
// identity check of the USB requests and the device selector they fill.
#pragma once

#include <cstdint>
#include <string_view>

#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "qmcom.h"

namespace qmc {

// A printer names a device by its ids and location (all non-zero), by a
// "usb" URI, or by its manufacturer, product and serial number.
bool hasUsableIdentity(const QMCUSBPrinter &printer);

// Logs, under the module tag ("【USB ACL】"), the printer that names no device
// and how to make one that does.
void logIdentityHelp(const QMCUSBPrinter &printer, std::string_view tag);

// The selector for the library: the printer's URI (else one made from its
// three string descriptors when it has all three), else its ids when ids
// and location are all set, else kind 0 (which the library refuses; logged).
// A URI longer than the selector's 256 characters is not cut: the ids are
// used instead. Returns the kind chosen.
uint32_t fillDeviceName(const QMCUSBPrinter &printer, _USB_Device_Name_st &name, uint32_t monopolize,
    uint32_t timeoutMs, std::string_view tag);

} // namespace qmc
