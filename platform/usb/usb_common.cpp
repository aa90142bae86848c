// Parts shared by both back ends: error names and mapping, the location id,
// endpoint discovery and the lookup roads over a device list.
#include "platform/usb/usb.h"

#include <libusb.h>

#include <cstdlib>
#include <strings.h>

namespace platform::usb {

const char *errorName(Error e)
{
    switch (e) {
    case Error::Success:
        return "success";
    case Error::Io:
        return "i/o error";
    case Error::InvalidParam:
        return "invalid parameter";
    case Error::Access:
        return "access denied";
    case Error::NoDevice:
        return "no device";
    case Error::NotFound:
        return "not found";
    case Error::Busy:
        return "busy";
    case Error::Timeout:
        return "timeout";
    case Error::Overflow:
        return "overflow";
    case Error::Stall:
        return "stall";
    case Error::Interrupted:
        return "interrupted";
    case Error::NoMemory:
        return "no memory";
    case Error::NotSupported:
        return "not supported";
    case Error::Aborted:
        return "aborted";
    case Error::Other:
        return "other error";
    }
    return "other error";
}

const char *libusbErrorText(Error e)
{
    if (e == Error::Aborted)
        return "Transfer aborted";
    return libusb_strerror(static_cast<int>(e));
}

Error fromLibusb(int code)
{
    if (code >= 0)
        return Error::Success;
    switch (code) {
    case LIBUSB_ERROR_IO:
        return Error::Io;
    case LIBUSB_ERROR_INVALID_PARAM:
        return Error::InvalidParam;
    case LIBUSB_ERROR_ACCESS:
        return Error::Access;
    case LIBUSB_ERROR_NO_DEVICE:
        return Error::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
        return Error::NotFound;
    case LIBUSB_ERROR_BUSY:
        return Error::Busy;
    case LIBUSB_ERROR_TIMEOUT:
        return Error::Timeout;
    case LIBUSB_ERROR_OVERFLOW:
        return Error::Overflow;
    case LIBUSB_ERROR_PIPE:
        return Error::Stall;
    case LIBUSB_ERROR_INTERRUPTED:
        return Error::Interrupted;
    case LIBUSB_ERROR_NO_MEM:
        return Error::NoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return Error::NotSupported;
    default:
        return Error::Other;
    }
}

Error fromLibusbTransferStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return Error::Success;
    case LIBUSB_TRANSFER_ERROR:
        return Error::Io;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return Error::Timeout;
    case LIBUSB_TRANSFER_CANCELLED:
        return Error::Aborted;
    case LIBUSB_TRANSFER_STALL:
        return Error::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return Error::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
        return Error::Overflow;
    default:
        return Error::Other;
    }
}

uint32_t locationId(uint8_t bus, std::span<const uint8_t> ports)
{
    uint32_t id = static_cast<uint32_t>(bus) << 24;
    // Six 4-bit port fields fit below the bus byte; deeper paths are cut.
    for (size_t i = 0; i < ports.size() && i < 6; ++i)
        id |= static_cast<uint32_t>(ports[i] & 0x0f) << (20 - 4 * i);
    return id;
}

Endpoints findEndpoints(const InterfaceInfo &iface)
{
    Endpoints e;
    for (const EndpointInfo &ep : iface.endpoints) {
        if (ep.type == TransferType::Bulk && ep.isIn() && e.bulkIn == 0) {
            e.bulkIn = ep.address;
            e.bulkInMaxPacket = ep.maxPacketSize;
        } else if (ep.type == TransferType::Bulk && !ep.isIn() && e.bulkOut == 0) {
            e.bulkOut = ep.address;
            e.bulkOutMaxPacket = ep.maxPacketSize;
        } else if (ep.type == TransferType::Interrupt && ep.isIn() && e.interruptIn == 0) {
            e.interruptIn = ep.address;
            e.interruptInMaxPacket = ep.maxPacketSize;
        }
    }
    return e;
}

bool findEndpoints(const std::vector<InterfaceInfo> &interfaces, uint8_t number, uint8_t alternate, Endpoints &out)
{
    for (const InterfaceInfo &in : interfaces)
        if (in.number == number && in.alternate == alternate) {
            out = findEndpoints(in);
            return true;
        }
    return false;
}

namespace {

bool idsMatch(const DeviceInfo &d, uint16_t vendorId, uint16_t productId)
{
    return (vendorId == 0 || d.vendorId == vendorId) && (productId == 0 || d.productId == productId);
}

} // namespace

Error Context::openByLocation(uint32_t location, uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out)
{
    std::vector<DeviceInfo> list;
    if (Error e = devices(list); e != Error::Success)
        return e;
    for (const DeviceInfo &d : list)
        if (d.locationId == location && idsMatch(d, vendorId, productId))
            return open(d, out);
    return Error::NotFound;
}

Error Context::openByIds(uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out)
{
    std::vector<DeviceInfo> list;
    if (Error e = devices(list); e != Error::Success)
        return e;
    for (const DeviceInfo &d : list)
        if (idsMatch(d, vendorId, productId))
            return open(d, out);
    return Error::NotFound;
}

Error Context::openBySerial(
    const std::string &serial, uint16_t vendorId, uint16_t productId, std::unique_ptr<Device> &out)
{
    if (serial.empty())
        return Error::InvalidParam;
    std::vector<DeviceInfo> list;
    if (Error e = devices(list); e != Error::Success)
        return e;
    for (const DeviceInfo &d : list)
        if (idsMatch(d, vendorId, productId) && !d.serialNumber.empty()
            && strcasecmp(d.serialNumber.c_str(), serial.c_str()) == 0)
            return open(d, out);
    return Error::NotFound;
}

Error createContext(std::unique_ptr<Context> &out)
{
    const char *sim = std::getenv("KELMAR_USB_SIM");
    if (sim && *sim)
        return createSimContext(sim, out);
    return createLibusbContext(out);
}

} // namespace platform::usb
