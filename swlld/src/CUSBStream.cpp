#include "CUSBStream.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LLDLog.h"
#include "platform/lockfile/lockfile.h"
#include "searchMFP.h"

namespace swlld {

namespace usb = platform::usb;

namespace {
constexpr uint32_t kPiece = 4096;

std::string Text(const char *p, size_t n) {
    return std::string(p, strnlen(p, n));
}
} // namespace

// The USB walk of the engine's discovery: every device on the bus.
bool DefaultUsbWalker(std::vector<UsbDeviceSeen> *out) {
    std::unique_ptr<usb::Context> ctx;
    if (usb::createContext(ctx) != usb::Error::Success || !ctx)
        return false;
    std::vector<usb::DeviceInfo> list;
    if (ctx->devices(list) != usb::Error::Success)
        return false;
    for (const usb::DeviceInfo &d : list) {
        UsbDeviceSeen s;
        s.vid = d.vendorId;
        s.pid = d.productId;
        s.locationId = d.locationId;
        s.serial = d.serialNumber;
        out->push_back(s);
    }
    return true;
}

CUSBStream::CUSBStream() = default;

CUSBStream::~CUSBStream() {
    std::shared_ptr<usb::Device> dev;
    {
        std::lock_guard<std::mutex> guard(m_devLock);
        dev = std::move(m_dev);
    }
    if (dev && m_iface >= 0)
        dev->releaseInterface(static_cast<uint8_t>(m_iface));
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

int CUSBStream::Context(usb::Context **ctx) {
    if (!m_ctx) {
        usb::Error e = usb::createContext(m_ctx);
        if (e != usb::Error::Success || !m_ctx) {
            LLDLog("CUSBStream: no USB access (%s)\n", usb::errorName(e));
            return ScanDrv_STATUS_UNCONNECT;
        }
    }
    *ctx = m_ctx.get();
    return 0;
}

// Steps 1 to 5 of Open: the road by location id, serial number, or ids.
int CUSBStream::Find(LLDDeviceInfo *info, usb::DeviceInfo *found) {
    m_vid = info->VendorId;
    m_pid = info->ProductId;
    usb::Context *ctx = nullptr;
    if (int e = Context(&ctx))
        return e;
    // Strings (the serial number road) are read only from devices with
    // our ids: listing must not wake every device on the bus.
    std::vector<usb::DeviceInfo> list;
    if (ctx->devicesWithIds(m_vid, m_pid, list) != usb::Error::Success)
        return ScanDrv_STATUS_UNCONNECT;
    auto idsMatch = [this](const usb::DeviceInfo &d) {
        return (m_vid == 0 || d.vendorId == m_vid) && (m_pid == 0 || d.productId == m_pid);
    };

    std::string addr = Text(info->DeviceAddr, sizeof info->DeviceAddr);
    if (!addr.empty()) {
        size_t at = addr.find("usb=");
        if (at != std::string::npos) {
            m_openRoad = 1;
            const char *digits = addr.c_str() + at + 4;
            char *end = nullptr;
            errno = 0;
            unsigned long long id = std::strtoull(digits, &end, 10);
            if (end == digits || errno != 0 || id > 0xFFFFFFFFull) {
                LLDLog("CUSBStream::Open: bad location id in %s\n", addr.c_str());
                return ScanDrv_STATUS_UNCONNECT;
            }
            // The location id names one port: when nothing with these ids
            // sits there, the stream fails rather than open another scanner.
            for (const usb::DeviceInfo &d : list) {
                if (idsMatch(d) && d.locationId == static_cast<uint32_t>(id)) {
                    *found = d;
                    return 0;
                }
            }
            LLDLog("CUSBStream::Open: no device at location id %u\n", static_cast<unsigned>(id));
            return ScanDrv_STATUS_UNCONNECT;
        }
        m_openRoad = 2;
        for (const usb::DeviceInfo &d : list) {
            if (idsMatch(d) && !d.serialNumber.empty() && strcasecmp(d.serialNumber.c_str(), addr.c_str()) == 0) {
                *found = d;
                return 0;
            }
        }
        LLDLog("CUSBStream::Open: no device with serial number %s\n", addr.c_str());
        return ScanDrv_STATUS_UNCONNECT;
    }
    m_openRoad = 0;
    for (const usb::DeviceInfo &d : list) {
        if (idsMatch(d)) {
            *found = d;
            return 0;
        }
    }
    return ScanDrv_STATUS_UNCONNECT;
}

// A device another client holds is busy (the caller retries); one we may
// not open is a permission fault, told as such and not retried.
static int OpenFailure(usb::Error err) {
    if (err == usb::Error::Busy)
        return ScanDrv_STATUS_DEVICE_BUSY;
    if (err == usb::Error::Access)
        LLDLog("CUSBStream::Open: permission denied (the USB device cannot be opened by this user)\n");
    return ScanDrv_STATUS_UNCONNECT;
}

// The engine USB lock is a byte of the device's own file: only a user who
// may use the scanner can take it, and no file another user made can stand
// in for it. A file that cannot be opened is a fault named with its path,
// not a busy scanner.
int CUSBStream::TakeLock(const char *who, int *fdOut) {
    if (m_node.empty()) {
        LLDLog("%s: no device file for location id %u\n", who, static_cast<unsigned>(m_locationId));
        return ScanDrv_STATUS_UNCONNECT;
    }
    int fd = platform::openDeviceLockFile(m_node);
    if (fd < 0) {
        LLDLog("%s: can not open the lock %s\n", who, platform::lockOpenFailure(m_node, errno).c_str());
        return ScanDrv_STATUS_UNCONNECT;
    }
    if (platform::lockDeviceByte(fd, platform::kEngineLockByte, false) != 0) {
        LLDLog("%s: scanner may be busy.\n", who);
        ::close(fd);
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    *fdOut = fd;
    return 0;
}

int CUSBStream::GetUSBMfpDev(LLDDeviceInfo *info) {
    if (info == nullptr)
        return ERROR_NULL_Point;
    usb::DeviceInfo found;
    if (int e = Find(info, &found))
        return e;
    std::lock_guard<std::mutex> guard(m_lockMutex);
    m_locationId = found.locationId;
    m_node = found.node;
    m_located = true;
    if (m_lockFd >= 0)
        return 0;
    int fd = -1;
    int e = TakeLock("GetUSBMfpDev", &fd);
    if (e == 0)
        m_lockFd = fd;
    return e;
}

int CUSBStream::LockScanner() {
    std::lock_guard<std::mutex> guard(m_lockMutex);
    // This stream holds the lock already: taking it again must not look
    // like another process holding it.
    if (m_lockFd >= 0)
        return 0;
    if (!m_located)
        return ScanDrv_STATUS_UNCONNECT;
    int fd = -1;
    int e = TakeLock("LockScanner", &fd);
    if (e == 0)
        m_lockFd = fd;
    return e;
}

int CUSBStream::UnlockScanner() {
    std::lock_guard<std::mutex> guard(m_lockMutex);
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    return 0;
}

int CUSBStream::Open(LLDDeviceInfo *info) {
    if (info == nullptr)
        return ERROR_NULL_Point;
    Close();
    usb::DeviceInfo found;
    if (int e = Find(info, &found))
        return e;
    {
        std::lock_guard<std::mutex> guard(m_lockMutex);
        m_locationId = found.locationId;
        m_node = found.node;
        m_located = true;
    }

    usb::Context *ctx = nullptr;
    if (int e = Context(&ctx))
        return e;
    const int chosen = ChooseInterface(found);
    if (chosen < 0) {
        LLDLog("CUSBStream::Open: the device has no scanner interface\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    std::unique_ptr<usb::Device> dev;
    usb::Error err = ctx->open(found, dev);
    if (err != usb::Error::Success) {
        LLDLog("CUSBStream::CreateInterfaceIterator: USBDeviceOpen fail: err=%x\n", static_cast<int>(err));
        return OpenFailure(err);
    }
    err = dev->claimInterface(static_cast<uint8_t>(chosen), true);
    if (err != usb::Error::Success) {
        LLDLog("CUSBStream::OpenByInterfaceRef: USBInterfaceOpen fail: err=%x\n", static_cast<int>(err));
        return OpenFailure(err);
    }
    usb::Endpoints ep;
    err = dev->endpoints(static_cast<uint8_t>(chosen), ep);
    if (err == usb::Error::Success && ep.bulkIn == 0 && ep.bulkOut == 0 && ep.interruptIn == 0) {
        if (dev->setAltSetting(static_cast<uint8_t>(chosen), 1) == usb::Error::Success)
            err = dev->endpoints(static_cast<uint8_t>(chosen), ep);
        else
            err = usb::Error::NotFound;
    }
    if (err != usb::Error::Success || ep.bulkIn == 0 || ep.bulkOut == 0) {
        LLDLog("CUSBStream::OpenByInterfaceRef: DealWithPipes fail\n");
        dev->releaseInterface(static_cast<uint8_t>(chosen));
        return ScanDrv_STATUS_UNCONNECT;
    }
    {
        std::lock_guard<std::mutex> guard(m_devLock);
        m_dev = std::move(dev);
        m_ep = ep;
    }
    m_iface = chosen;
    m_interrupted = false;
    return 0;
}

// The scanner's interface: on a device of several interfaces (a printer-
// scanner) number 1, else number 0. A printer interface (class 7) is never
// the scanner's: claiming it would take the printer from its driver, so
// then the first other interface with both bulk pipes serves. -1: none.
int CUSBStream::ChooseInterface(const usb::DeviceInfo &found) {
    bool several = false;
    for (const usb::InterfaceInfo &i : found.interfaces)
        if (i.number != found.interfaces.front().number)
            several = true;
    const int wanted = several ? 1 : 0;
    auto usable = [](const usb::InterfaceInfo &i) { return i.interfaceClass != 7; };
    for (const usb::InterfaceInfo &i : found.interfaces)
        if (i.number == wanted && i.alternate == 0 && usable(i))
            return wanted;
    for (const usb::InterfaceInfo &i : found.interfaces) {
        usb::Endpoints ep = usb::findEndpoints(i);
        if (i.alternate == 0 && usable(i) && ep.bulkIn != 0 && ep.bulkOut != 0)
            return i.number;
    }
    return -1;
}

std::shared_ptr<usb::Device> CUSBStream::Dev(usb::Endpoints *ep) const {
    std::lock_guard<std::mutex> guard(m_devLock);
    if (ep)
        *ep = m_ep;
    return m_dev;
}

void CUSBStream::Interrupt() {
    m_interrupted = true;
    usb::Endpoints ep;
    if (auto dev = Dev(&ep)) {
        if (ep.bulkIn) dev->abortPipe(ep.bulkIn);
        if (ep.bulkOut) dev->abortPipe(ep.bulkOut);
    }
}

int CUSBStream::Close() {
    std::shared_ptr<usb::Device> dev;
    usb::Endpoints ep;
    {
        std::lock_guard<std::mutex> guard(m_devLock);
        dev = std::move(m_dev);
        ep = m_ep;
        m_ep = usb::Endpoints{};
    }
    if (dev) {
        // Clear any halt so the next host finds the pipes usable.
        if (ep.bulkOut) dev->clearHalt(ep.bulkOut);
        if (ep.bulkIn) dev->clearHalt(ep.bulkIn);
        if (ep.interruptIn) dev->clearHalt(ep.interruptIn);
        if (m_iface >= 0)
            dev->releaseInterface(static_cast<uint8_t>(m_iface));
    }
    m_iface = -1;
    return 0;
}

int CUSBStream::ReadDataToBuffer(uint8_t *buffer, uint32_t length, uint32_t *done) {
    if (buffer == nullptr || length == 0)
        return ERROR_NULL_Point;
    auto dev = Dev();
    if (!dev || m_interrupted)
        return ScanDrv_STATUS_UNCONNECT;
    uint32_t got = 0;
    while (got < length) {
        size_t want = std::min(kPiece, length - got);
        size_t n = 0;
        usb::Error e = dev->bulkRead(m_ep.bulkIn, buffer + got, want, &n, m_timeout);
        if (e != usb::Error::Success) {
            if (e == usb::Error::NoDevice || m_interrupted) {
                LLDLog(" ReadDataToBuffer from USB failed, ret = kIOReturnNoDevice.\n");
                return ScanDrv_STATUS_UNCONNECT;
            }
            LLDLog("SWLLD: ReadDataToBuffer from USB failed, unknowed error, ret = 0x%x.\n", static_cast<int>(e));
            return 2;
        }
        // A device answering more than asked is refused, not trusted.
        if (n > want) {
            LLDLog("SWLLD: ReadDataToBuffer: device sent %zu bytes for %zu\n", n, want);
            return 2;
        }
        got += static_cast<uint32_t>(n);
    }
    if (done) *done = length;
    return 0;
}

int CUSBStream::WriteDataFromBuffer(const uint8_t *buffer, uint32_t length, uint32_t *done) {
    if (buffer == nullptr || length == 0)
        return ERROR_NULL_Point;
    auto dev = Dev();
    if (!dev || m_interrupted)
        return ScanDrv_STATUS_UNCONNECT;
    size_t n = 0;
    // Writes are bounded too: a device that stops taking data must not hang
    // the job thread for ever.
    usb::Error e = dev->bulkWrite(m_ep.bulkOut, buffer, length, &n, m_timeout);
    if (e == usb::Error::NoDevice) {
        if (done) *done = 0;
        return ScanDrv_STATUS_UNCONNECT;
    }
    if (e != usb::Error::Success || n != length) {
        if (done) *done = 0;
        return 2;
    }
    if (done) *done = length;
    return 0;
}

int CUSBStream::Read(uint8_t *buffer, uint32_t length) {
    uint32_t done = 0;
    int ret = ReadDataToBuffer(buffer, length, &done);
    if (ret != 0) {
        LLDLog("CUSBStream::Read(): Read() failed!\n");
        return ret;
    }
    if (done != length) {
        LLDLog("CUSBStream::Read returned true with %u of %u bytes\n", done, length);
        return 2;
    }
    return 0;
}

int CUSBStream::Write(const uint8_t *buffer, uint32_t length) {
    uint32_t done = 0;
    int ret = WriteDataFromBuffer(buffer, length, &done);
    if (ret != 0) {
        LLDLog("CUSBStream::Write(): Write failed! ret = %d\n", ret);
        return ret;
    }
    if (done != length) {
        LLDLog("CUSBStream::Write(): Write returned true with %u bytes of %u requested.\n", done, length);
        return 2;
    }
    return 0;
}

int CUSBStream::SetMFPTimeOut(uint32_t seconds) {
    m_timeout = seconds * 1000;
    return 0;
}

int CUSBStream::ReadReply(uint8_t *buffer, uint32_t length, uint32_t *done) {
    *done = 0;
    if (buffer == nullptr || length == 0)
        return ERROR_NULL_Point;
    auto dev = Dev();
    if (!dev || m_interrupted)
        return ScanDrv_STATUS_UNCONNECT;
    // One transfer: a packet shorter than the pipe's packet size ends the
    // device's answer, however much was asked for.
    const uint32_t packet = m_ep.bulkInMaxPacket ? m_ep.bulkInMaxPacket : 512;
    uint32_t got = 0;
    while (got < length) {
        size_t want = std::min(kPiece, length - got), n = 0;
        usb::Error e = dev->bulkRead(m_ep.bulkIn, buffer + got, want, &n, m_timeout);
        if (e != usb::Error::Success) {
            LLDLog("SWLLD: ReadReply from USB failed, ret = 0x%x.\n", static_cast<int>(e));
            return (e == usb::Error::NoDevice || m_interrupted) ? ScanDrv_STATUS_UNCONNECT : 2;
        }
        if (n > want)
            return 2;
        got += static_cast<uint32_t>(n);
        if (n < want || n % packet != 0)
            break;
    }
    *done = got;
    return 0;
}

int CUSBStream::ReadInterrupt(uint8_t *buffer, uint32_t *length) {
    if (buffer == nullptr || length == nullptr || *length == 0)
        return ERROR_NULL_Point;
    auto dev = Dev();
    if (!dev || m_ep.interruptIn == 0)
        return ScanDrv_STATUS_UNCONNECT;
    // Bounded waits in a loop: an abort that came before a wait began is
    // seen at the next turn instead of being lost.
    constexpr unsigned kTurnMs = 250;
    usb::Error e;
    size_t n = 0;
    for (;;) {
        if (m_abortInterrupt.exchange(false)) {
            e = usb::Error::Aborted;
            break;
        }
        n = 0;
        e = dev->interruptRead(m_ep.interruptIn, buffer, *length, &n, kTurnMs);
        // A time-out or a zero-length packet is no record: wait on.
        if ((e != usb::Error::Timeout && e != usb::Error::Success) || n != 0)
            break;
    }
    if (e == usb::Error::Aborted)
        m_abortInterrupt = false;
    if (e == usb::Error::Success && n <= *length) {
        *length = static_cast<uint32_t>(n);
        return 0;
    }
    if (e == usb::Error::NoDevice) {
        LLDLog("ReadInterrupt from USB failed, kIOReturnNoDevice\n");
        return ScanDrv_STATUS_UNCONNECT;
    }
    if (e == usb::Error::Stall) {
        usb::Error c = dev->clearHalt(m_ep.interruptIn);
        LLDLog("ClearPipeStall IO Error 0x%8.8X", static_cast<unsigned>(c));
        return 2;
    }
    LLDLog("ReadInterrupt from USB failed, unknowed error, ret = 0x%x.\n", static_cast<int>(e));
    return 2;
}

int CUSBStream::ReadButton(uint8_t buffer[8], uint32_t packetLength) {
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    uint8_t packet[8] = {};
    uint32_t length = std::min<uint32_t>(packetLength, sizeof packet);
    int ret = ReadInterrupt(packet, &length);
    if (ret != 0)
        return ret;
    if (length >= 1 && packet[0] == 'V') {
        buffer[0] = 0x01;
        buffer[1] = 0x56;
        // Codes the device did not send stay 0.
        for (int i = 1; i <= 6; ++i)
            buffer[i + 1] = i < int(length) ? packet[i] : 0;
    } else {
        buffer[0] = 0;
    }
    return 0;
}

int CUSBStream::AbortInterrupt() {
    usb::Endpoints ep;
    auto dev = Dev(&ep);
    if (!dev)
        return ScanDrv_STATUS_UNCONNECT;
    m_abortInterrupt = true;
    if (ep.interruptIn)
        dev->abortPipe(ep.interruptIn);
    return 0;
}

} // namespace swlld
