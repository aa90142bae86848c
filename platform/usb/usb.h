// USB access for the whole suite: device lists, opening, claiming, transfers and
// arrival/removal notifications. Two back ends sit behind one interface:
//   - libusb-1.0 (the default), and
//   - the simulated bus, chosen when KELMAR_USB_SIM names the Unix socket of a
//     tools/sim/usbbus.py server. Tests and the demo plug devices in there.
// Both report errors with the same `Error` codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::usb {

// Result of every USB operation. The numbers are libusb's error numbers on
// purpose, so code that speaks libusb codes (libqmcom) maps them without a
// table; `Aborted` is ours (a transfer ended by abortPipe()).
enum class Error : int {
    Success = 0,
    Io = -1, // transfer or bus error, malformed answer
    InvalidParam = -2, // bad argument (null buffer, unknown endpoint ...)
    Access = -3, // no permission to open the device
    NoDevice = -4, // device gone (unplugged, re-plugged, never there)
    NotFound = -5, // no such device, interface or endpoint
    Busy = -6, // interface claimed by someone else
    Timeout = -7, // time-out; `done` tells what moved before it
    Overflow = -8, // the device sent more than asked for
    Stall = -9, // endpoint halted (libusb's LIBUSB_ERROR_PIPE)
    Interrupted = -10, // system call interrupted
    NoMemory = -11,
    NotSupported = -12,
    Aborted = -20, // ended by abortPipe() from another thread
    Other = -99,
};

// Short fixed name of a code ("timeout", "stall", "no device" ...); never null.
const char *errorName(Error e);

// libusb's own text for a code (libusb_strerror, e.g. "Input/Output Error"),
// for traces that quote libusb's wording; never null.
const char *libusbErrorText(Error e);

// Maps a libusb return code (or libusb_transfer_status when `transferStatus`)
// onto `Error`. Unknown codes become Error::Other.
Error fromLibusb(int code);
Error fromLibusbTransferStatus(int status);

// The 32-bit location id the suite uses everywhere (lock names, Summo's
// arguments, URIs): (bus << 24) | port[i] << (20 - 4*i) for each port of the
// device's port path. Ports past the sixth and port numbers above 15 cannot be
// represented; they are masked to 4 bits and extra ports are ignored.
uint32_t locationId(uint8_t bus, std::span<const uint8_t> ports);

enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointInfo
{
    uint8_t address = 0; // bit 7 set for IN
    TransferType type = TransferType::Bulk;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
    bool isIn() const { return (address & 0x80) != 0; }
    uint8_t number() const { return address & 0x0f; }
};

struct InterfaceInfo
{
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0; // 7 = printer
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<EndpointInfo> endpoints;
};

// One attached device as listed. Strings are empty when they could not be
// read (no permission, no descriptor).
struct DeviceInfo
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    uint8_t deviceClass = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    std::vector<uint8_t> ports; // port path from the root hub
    uint32_t locationId = 0; // locationId(bus, ports)
    // The device's file, "/dev/bus/usb/BBB/DDD": whoever may open it for
    // writing may use the device (udev gives it to the seat's user). The
    // simulated bus names a stand-in file of its own.
    std::string node;
    uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    // Interfaces (all alternate settings) of the active configuration, or of
    // the first one when the active one cannot be read.
    std::vector<InterfaceInfo> interfaces;
};

// First bulk IN, bulk OUT and interrupt IN endpoint of one interface setting;
// an address of 0 means "none".
struct Endpoints
{
    uint8_t bulkIn = 0, bulkOut = 0, interruptIn = 0;
    uint16_t bulkInMaxPacket = 0, bulkOutMaxPacket = 0, interruptInMaxPacket = 0;
};

// Picks the first endpoint of each kind from an interface description.
Endpoints findEndpoints(const InterfaceInfo &iface);
// The same for interface `number` in setting `alternate`; false when there is none.
bool findEndpoints(const std::vector<InterfaceInfo> &interfaces, uint8_t number, uint8_t alternate, Endpoints &out);

// An open device. Transfers on different endpoints may run from different
// threads at the same time; abortPipe() may be called from any thread.
// A Device may outlive the Context it was opened from.
// A time-out of 0 milliseconds means "no limit".
class Device
{
public:
    virtual ~Device() = default;

    virtual const DeviceInfo &info() const = 0;

    // Claims an interface; with `detachKernelDriver` a kernel driver bound to
    // it (usblp) is detached first. Someone else holding it gives Error::Busy.
    virtual Error claimInterface(uint8_t iface, bool detachKernelDriver = true) = 0;
    virtual Error releaseInterface(uint8_t iface) = 0;
    virtual Error setAltSetting(uint8_t iface, uint8_t alternate) = 0;

    // Endpoints of a claimed interface in its current alternate setting.
    virtual Error endpoints(uint8_t iface, Endpoints &out) = 0;

    // Bulk transfers. `done` (may be null) receives the bytes moved, also on
    // error. A read that gets fewer bytes than asked (short packet) succeeds.
    virtual Error bulkWrite(uint8_t endpoint, const uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) = 0;
    virtual Error bulkRead(uint8_t endpoint, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) = 0;

    // One interrupt IN transfer. Ends with Error::Aborted when abortPipe() is
    // called for this endpoint while it waits.
    virtual Error interruptRead(uint8_t endpoint, uint8_t *data, size_t length, size_t *done, unsigned timeoutMs) = 0;

    // Ends every transfer pending on `endpoint` with Error::Aborted. Transfers
    // started afterwards are not affected.
    virtual Error abortPipe(uint8_t endpoint) = 0;

    // Control transfer on the default pipe. Direction follows bit 7 of
    // `requestType`; `data` holds `length` bytes (may be null when 0).
    virtual Error control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
        uint16_t length, size_t *done, unsigned timeoutMs)
        = 0;

    virtual Error clearHalt(uint8_t endpoint) = 0;

    // USB port reset. Afterwards the handle may be unusable (Error::NoDevice):
    // the device then has to be looked up and opened again.
    virtual Error reset() = 0;

    // A string descriptor in language `langId` (0: the device's first), as
    // UTF-8. Bounded to what one descriptor can hold.
    virtual Error stringDescriptor(uint8_t index, std::string &out, uint16_t langId = 0) = 0;
};

enum class HotplugEvent { Arrived, Left };

// Called on the back end's notification thread, one event at a time. For
// Left, `info` is what was known at arrival (ids, location, strings).
// The callback may call into the Context (list, open) and may remove its own
// registration.
using HotplugCallback = std::function<void(HotplugEvent, const DeviceInfo &)>;

class Context
{
public:
    virtual ~Context() = default;

    // "libusb" or "sim".
    virtual const char *backendName() const = 0;

    // Lists attached devices in the back end's order.
    virtual Error devices(std::vector<DeviceInfo> &out) = 0;
    // The same, but string descriptors (which mean opening a device and may
    // wake it) are read only from devices with these ids; 0 matches any.
    virtual Error devicesWithIds(uint16_t vendorId, uint16_t productId, std::vector<DeviceInfo> &out)
    {
        (void)vendorId;
        (void)productId;
        return devices(out);
    }

    // Opens a device previously listed (matched by bus and port path, and by
    // ids); Error::NoDevice when it has gone.
    virtual Error open(const DeviceInfo &which, std::unique_ptr<Device> &out) = 0;

    // Lookup roads used across the suite: the first listed device that
    // matches is opened. Vendor and product id 0 match any. Error::NotFound
    // when none matches.
    Error openByLocation(uint32_t locationId, uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out);
    Error openByIds(uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out);
    // Serial number compared without regard to ASCII case.
    Error openBySerial(const std::string &serial, uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out);

    // Registers for arrival and removal notifications. With `enumerate`, an
    // Arrived event is delivered for every device already attached. Returns a
    // registration id (> 0), or 0 when notifications cannot be set up.
    // The back end uses native hotplug where there is one and polls otherwise.
    virtual int addHotplugCallback(HotplugCallback cb, bool enumerate) = 0;
    // Waits until a callback that is running has returned.
    virtual void removeHotplugCallback(int id) = 0;
};

// Makes the back end for this process: the simulated bus when KELMAR_USB_SIM
// names a socket, libusb otherwise. On failure `out` stays null and the error
// says why (Error::NoDevice when the bus socket cannot be reached,
// Error::Access when the bus runs as another user, Error::NotSupported for
// another protocol version, a libusb code when libusb cannot start).
Error createContext(std::unique_ptr<Context> &out);
Error createLibusbContext(std::unique_ptr<Context> &out);
Error createSimContext(const std::string &socketPath, std::unique_ptr<Context> &out);

} // namespace platform::usb
