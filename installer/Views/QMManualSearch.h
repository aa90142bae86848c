// Adding a printer by the address the user typed: the address that is
// searched, the model a printer's IEEE 1284 device id names, the not-found
// text, and the device-id query itself (SNMP through the framework).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"

namespace installer::views {

// The printer's IEEE 1284 device id, read over SNMP.
inline constexpr const char *kDeviceIdOID = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
// The printer's port for the SNMP credentials.
inline constexpr uint16_t kAuthDataPort = 9120;

// The address searched for a typed text of kind `type` (kSearchIPv4 ...):
// a host name without any "." is looked up under ".local"; everything else
// stays as typed.
std::string searchAddress(const std::string &text, uint64_t type);

// The model of a device id answer: only a "MFG:Kelmar" printer has one; it
// is the text after the last "MDL:" up to the next ";", or the first
// ";"-separated field without "MDL:". Trailing NUL bytes are ignored; an
// answer that is not UTF-8 names no model.
std::optional<std::string> modelFromDeviceId(const std::vector<uint8_t> &answer);

// The not-found sheet's text for a typed address (as typed).
std::string notFoundText(const std::string &text, uint64_t type);

// Of printers chosen from the lists: those with the same queue name are
// folded into the later one, in list order.
QMPrinterList foldByDestination(const QMPrinterList &printers);

// The device-id query: the answer's bytes, or nullopt when the printer gave
// none. The answer may come on any thread.
using DeviceIdAnswer = std::function<void(std::optional<std::vector<uint8_t>>)>;
using DeviceIdQuery = std::function<void(const std::string &address, DeviceIdAnswer answer)>;
// Asks the printer through the framework (credentials from port 9120, raw
// value of kDeviceIdOID); the answer comes on the framework's queue.
void queryDeviceId(const std::string &address, DeviceIdAnswer answer);

} // namespace installer::views
