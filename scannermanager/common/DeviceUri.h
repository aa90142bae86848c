// The scanner manager's device URIs:
//   "usb://%x/%x/%x/scan" and ".../scan_safe" (vendor id, product id, location id)
//   "net://%s:%d" (address text and TCP port)
#pragma once

#include <cstdint>

namespace scannermanager {

constexpr int kDefaultScanPort = 9200;
constexpr int kHostBufferSize = 128;

// Reads a device URI. USB: the three hexadecimal pieces go to first, second
// and third (pieces that are missing leave theirs untouched); returns 0.
// Network: the text before the last ':' goes into host (a zero-filled buffer
// of kHostBufferSize bytes), the decimal port into second (9200 without a
// colon); returns 1. Anything else, or more than 127 characters after the
// scheme, returns -1.
int parseDeviceUri(const char *uri, uint32_t *first, uint32_t *second, uint32_t *third, char *host);

} // namespace scannermanager
