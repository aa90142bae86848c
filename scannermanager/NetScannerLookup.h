// Network scanners of the product announce themselves by DNS-SD as
// "_ipps._tcp." services in "local." with their model in the TXT key
// "usb_MDL". These functions find them and check that a scanner's port
// answers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dnssd {
class Browser;
}

namespace scannermanager {

struct NetScannerRecord;
// Returns 0 to end the browse, anything else to ask for more services.
using NetScannerCallback = int32_t (*)(void *context, NetScannerRecord *record);

// One record serves every service of a browse and is not cleared in
// between: a field a later service does not give keeps the earlier value.
struct NetScannerRecord {
    char ipv4[64];
    char ipv6[64]; // without scope
    char model[32];
    char host[32];
    uint32_t scopeId;
    NetScannerCallback callback;
    void *context;
};

// Browses for about five seconds (each resolve waits at most 5 s) and
// calls `callback` with each resolved service that has an address. The
// browse ends with the first batch of services. Always 0.
int browseNetScanners(void *context, NetScannerCallback callback);
int browseNetScanners(platform::dnssd::Browser *browser, void *context, NetScannerCallback callback);

// The model name announced by the scanner at `address` (IPv4 or IPv6
// text; the match is a containment test on the text). 0 with the name in
// model (cut to size, terminated), or -1.
int findNetScannerModel(char *model, size_t size, const char *address);
int findNetScannerModel(platform::dnssd::Browser *browser, char *model, size_t size, const char *address);

// True when a TCP connection to address:port can be made within three
// attempts of at most 5 seconds each. The address is IPv4 or IPv6 text, an
// IPv6 address optionally followed by "%" and a scope (number or interface
// name). Host names are refused without a connection attempt.
bool testTcpPort(const char *address, int port);

} // namespace scannermanager
