// The transport device of the scanner manager. Scan data never passes
// through it (the engine opens its own streams); it attaches a network
// device by its URI and answers for its address.
#pragma once

#include <cstdint>

namespace scannermanager {

class Device {
public:
    virtual ~Device() = default;

    // 0 attached, -1 failed.
    virtual int attach(const char *uri) = 0;
    // 0, or -1 when there is nothing to detach.
    virtual int detach() = 0;
    // Device input and output: nothing calls these; plain successes.
    virtual int open(const char * /*uri*/) { return 0; }
    virtual int close() { return 0; }
    virtual int abortInterrupt() { return 0; }
    virtual bool canListen() { return false; }
    // Copies the address into host (kHostBufferSize zero-filled bytes) and,
    // where known, the USB location id. 0 when an address was given.
    virtual int getAddress(char *host, uint32_t *locationId) = 0;
};

} // namespace scannermanager
