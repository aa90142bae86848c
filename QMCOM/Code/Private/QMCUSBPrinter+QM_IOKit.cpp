// The framework's own road to a USB printer, beside the communication
// library's: find the device, take its printer-class interface, vendor
// control requests on the default pipe, bulk transfers with time budgets,
// stall recovery and retries. Everything here is synchronous and runs on the
// printer's serial queue; each exchange opens and closes what it uses.
//
// On Linux the device's "interfaces" are a platform::usb::Device opened from
// the device list and the number of its printer-class interface; "opening"
// the device or the interface is claiming that interface (the kernel's
// printer driver is detached), and re-enumeration is a port reset.
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/QMCLog/QMCLog.h"

namespace qmc {

namespace usb = platform::usb;

namespace {

constexpr uint8_t kPrinterClass = 7;
constexpr uint16_t kControlBufferSize = 512;
constexpr uint32_t kDrainSize = 0xFFFFFFFF;
constexpr unsigned kPipeStatusTimeoutMs = 200;
// Waits for an interface held by someone else: 100, 200, 400, 800, 1600 ms.
constexpr unsigned kFirstBusyDelayMs = 100;
constexpr unsigned kLastBusyDelayMs = 2559;

std::string ioText(usb::Error e) { return fmt::format("{} ({})", usb::errorName(e), static_cast<int>(e)); }

QMCError ioError(usb::Error e) { return {usb::errorName(e), static_cast<int64_t>(e)}; }

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

unsigned nextBusyDelay(unsigned delay) { return delay >= 1281 ? 2560 : delay * 2; }

// A transfer time-out of 0 means "no limit" to the platform layer: a budget
// with less than a whole millisecond per try still gets one.
unsigned atLeastOneMs(uint64_t ms) { return static_cast<unsigned>(std::clamp<uint64_t>(ms, 1, UINT32_MAX)); }

} // namespace

bool QMCUSBPrinter::initDevicAndInterface()
{
    if (!usbContext_) {
        usb::Error made = usb::createContext(usbContext_);
        if (made != usb::Error::Success || !usbContext_) {
            usbContext_.reset();
            QMCLogError("【IOKit】USB 初始化失败. 信息：{}", ioText(made));
            return false;
        }
    }

    std::vector<usb::DeviceInfo> devices;
    const usb::Error listed = usbContext_->devices(devices);
    std::optional<usb::DeviceInfo> found;
    const uint16_t vid = VID();
    const uint16_t pid = PID();
    const uint32_t location = locationID();

    if (vid && pid && location) {
        // By ids and bus position.
        if (listed != usb::Error::Success) {
            QMCLogError("【IOKit】VID_PID_LocationID_get_device_iterator failed. 信息：{}", ioText(listed));
            QMCLogError("【IOKit】Error 信息：VID:{}, PID:{}, locationID:{}", vid, pid, location);
        }
        for (const auto &d : devices) {
            if (d.vendorId == vid && d.productId == pid && d.locationId == location) {
                found = d;
                break;
            }
        }
        if (found) {
            if (manufacturer().empty())
                setManufacturer(found->manufacturer);
            if (product().empty())
                setProduct(found->product);
            if (serialNumber().empty())
                setSerialNumber(found->serialNumber);
        }
    } else if (!manufacturer().empty() && !product().empty() && !serialNumber().empty()) {
        // By product name and serial number (the manufacturer is not compared).
        const std::string wantProduct = product();
        const std::string wantSerial = serialNumber();
        for (const auto &d : devices) {
            if (d.product == wantProduct && d.serialNumber == wantSerial) {
                found = d;
                break;
            }
        }
        if (!found) {
            QMCLogError("【IOKit】Manufacturer_product_SN_get_device_iterator failed. 信息：{}",
                ioText(listed != usb::Error::Success ? listed : usb::Error::NoDevice));
            QMCLogError("【IOKit】Error 信息：Manufacturer:{}, Product:{}, SerialNumber:{}", manufacturer(), wantProduct,
                wantSerial);
        } else {
            if (!VID())
                setVID(found->vendorId);
            if (!PID())
                setPID(found->productId);
            if (!locationID())
                setLocationID(found->locationId);
        }
    }

    if (!found)
        return true;
    const usb::Error got = getInterfaceWithIterator(*found);
    if (got != usb::Error::Success) {
        closeDevice();
        QMCLogError("【IOKit】getInterfaceWithIterator: failed. 信息：{}", ioText(got));
        return false;
    }
    return true;
}

usb::Error QMCUSBPrinter::getInterfaceWithIterator(const usb::DeviceInfo &device)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<usb::Device> opened;
        const usb::Error e = usbContext_ ? usbContext_->open(device, opened) : usb::Error::NoDevice;
        if (e != usb::Error::Success || !opened) {
            QMCLogWarn("【IOKit】IOCreatePlugInInterfaceForService failed. 信息：{}", ioText(e));
            continue;
        }
        // A new handle holds no claim; the one it replaces is closed.
        deviceInterface_ = std::move(opened);
        interfaceClaimed_ = false;
        interfaceInterface_.reset();
        for (const auto &iface : deviceInterface_->info().interfaces) {
            if (iface.alternate == 0 && iface.interfaceClass == kPrinterClass) {
                interfaceInterface_ = iface.number;
                return usb::Error::Success;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    return usb::Error::NoDevice;
}

usb::Error QMCUSBPrinter::seizeInterface()
{
    if (!deviceInterface_ || !interfaceInterface_)
        return usb::Error::NotFound;
    if (interfaceClaimed_)
        return usb::Error::Success;
    const usb::Error e = deviceInterface_->claimInterface(*interfaceInterface_, true);
    interfaceClaimed_ = e == usb::Error::Success;
    return e;
}

std::optional<usb::Error> QMCUSBPrinter::seizeWaitingForOthers(const char *call, const std::function<bool()> &again)
{
    unsigned delay = kFirstBusyDelayMs;
    for (;;) {
        const usb::Error result = seizeInterface();
        if (result != usb::Error::Busy || delay > kLastBusyDelayMs)
            return result;
        QMCLogWarn("【IOKit】{} failed. 警告信息：{}", call, ioText(result));
        sleepMs(delay);
        delay = nextBusyDelay(delay);
        if (!again())
            return std::nullopt;
    }
}

bool QMCUSBPrinter::openDevice()
{
    openError_ = usb::Error::Success;
    if (!deviceInterface_)
        return false;
    // Another client (CUPS's usb backend in the middle of a job) holds the
    // interface: the device is never reset, which would abort that job. Between
    // the waits it is only looked up again.
    auto result = seizeWaitingForOthers("USBDeviceOpenSeize", [this] {
        closeDevice();
        initDevicAndInterface();
        return deviceInterface_ != nullptr;
    });
    if (!result) {
        openError_ = usb::Error::NoDevice;
        return false;
    }
    if (*result == usb::Error::Success) {
        QMCLogInfo("【IOKit】USBDeviceOpenSeize success.");
        return true;
    }
    openError_ = *result;
    QMCLogError("【IOKit】USBDeviceOpenSeize failed. 信息：{}", ioText(*result));
    closeDevice();
    return false;
}

bool QMCUSBPrinter::openInterface()
{
    if (!interfaceInterface_)
        return false;
    auto result = seizeWaitingForOthers("USBInterfaceOpen", [this] {
        closeInterface();
        initDevicAndInterface();
        return interfaceInterface_.has_value();
    });
    if (!result)
        return false;
    if (*result == usb::Error::Success) {
        QMCLogInfo("【IOKit】USBInterfaceOpen success.");
        return true;
    }
    QMCLogError("【IOKit】USBInterfaceOpen failed. 错误信息：{}", ioText(*result));
    closeInterface();
    return false;
}

bool QMCUSBPrinter::closeDevice()
{
    closeInterface();
    deviceInterface_.reset();
    usbContext_.reset();
    return true;
}

bool QMCUSBPrinter::closeInterface()
{
    if (interfaceInterface_) {
        if (interfaceClaimed_ && deviceInterface_)
            deviceInterface_->releaseInterface(*interfaceInterface_);
        interfaceClaimed_ = false;
        interfaceInterface_.reset();
    }
    return true;
}

void QMCUSBPrinter::getNumEndpoints()
{
    if (!interfaceInterface_ || !deviceInterface_) {
        QMCLogError("【IOKit】-getNumEndpoints 错误信息: self.interfaceInterface 初始化异常！");
        return;
    }
    // A later endpoint of the same kind replaces an earlier one.
    for (const auto &iface : deviceInterface_->info().interfaces) {
        if (iface.number != *interfaceInterface_ || iface.alternate != 0)
            continue;
        for (const auto &ep : iface.endpoints) {
            if (ep.type != usb::TransferType::Bulk)
                continue;
            if (ep.isIn()) {
                mBulkInPipe_ = ep.address;
                mBulkInPipeMaxPacketSize_ = ep.maxPacketSize;
            } else {
                mBulkOutPipe_ = ep.address;
                mBulkOutPipeMaxPacketSize_ = ep.maxPacketSize;
            }
        }
    }
}

void QMCUSBPrinter::checkPipe(uint8_t pipe)
{
    const char *name = pipe == mBulkInPipe_ ? "《Bulk In Pipe》" : pipe == mBulkOutPipe_ ? "《Bulk Out Pipe》" : "(null)";
    if (!deviceInterface_)
        return;
    // GET_STATUS of the endpoint: bit 0 is its halt feature.
    uint8_t status[2] = {};
    size_t done = 0;
    const usb::Error asked = deviceInterface_->control(0x82, 0x00, 0, pipe, status, 2, &done, kPipeStatusTimeoutMs);
    const bool halted = asked == usb::Error::Success && done >= 1 && (status[0] & 0x01);
    QMCLogWarn("【IOKit】{} -->> GetPipeStatus(). 信息：{}", name,
        asked != usb::Error::Success ? ioText(asked) : halted ? ioText(usb::Error::Stall) : std::string("success"));
    if (!halted)
        return;
    const usb::Error cleared = deviceInterface_->clearHalt(pipe);
    QMCLogWarn("【IOKit】{} -->> ClearPipeStallBothEnds(). 信息：{}", name, ioText(cleared));
    if (cleared == usb::Error::Success)
        sleepMs(1);
}

std::optional<Bytes> QMCUSBPrinter::requestTO_bmRequestType(
    uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t wLength, uint32_t timeoutMs)
{
    if (!deviceInterface_)
        return std::nullopt;
    // The reply buffer holds 512 bytes; a longer request would let the
    // device write past it.
    if (wLength > kControlBufferSize) {
        QMCLogError("【IOKit】DeviceRequestTO() 拒绝：wLength {} 超出 {} 字节缓冲区！", wLength, kControlBufferSize);
        return std::nullopt;
    }
    uint8_t buffer[kControlBufferSize] = {};
    size_t done = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const usb::Error e = deviceInterface_->control(
            bmRequestType, bRequest, wValue, wIndex, buffer, wLength, &done, atLeastOneMs(timeoutMs));
        if (e == usb::Error::Success)
            break;
        done = 0;
        QMCLogWarn("【IOKit】DeviceRequestTO() failed. 信息：{}", ioText(e));
        if (e != usb::Error::Stall)
            return std::nullopt;
        const usb::Error aborted = deviceInterface_->abortPipe(0);
        if (aborted != usb::Error::Success) {
            QMCLogWarn("【IOKit】USBDeviceAbortPipeZero() failed. 信息：{}", ioText(aborted));
            deviceInterface_->reset();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    if (done == 0)
        return std::nullopt;
    return Bytes(buffer, buffer + std::min<size_t>(done, wLength));
}

std::optional<Bytes> QMCUSBPrinter::sendEP0RequestWithRequest(
    uint8_t request, uint8_t wValueH, uint8_t wValueL, uint32_t timeoutMs)
{
    return requestTO_bmRequestType(
        0xC1, request, static_cast<uint16_t>(wValueH * 256 + wValueL), 0, kControlBufferSize, timeoutMs);
}

bool QMCUSBPrinter::sendData(const Bytes &data, uint32_t timeoutMs, std::optional<QMCError> *error)
{
    if (error)
        error->reset();
    if (!interfaceInterface_ || !deviceInterface_ || data.empty()) {
        QMCLogError("【IOKit】-sendData: timeout: 错误信息: self.interfaceInterface 初始化异常！");
        return false;
    }
    getNumEndpoints();
    const size_t maxPacket = mBulkOutPipeMaxPacketSize_;
    size_t chunk = std::min(data.size(), maxPacket);
    size_t offset = 0;
    usb::Error result = usb::Error::Other;
    const uint64_t start = QMCCommon::startTime();

    // One packet at a time, all within the one budget.
    while (chunk != 0 && offset + chunk <= data.size()) {
        const uint64_t left = QMCCommon::remainTime(start, timeoutMs);
        if (left == 0) {
            result = usb::Error::Timeout;
            break;
        }
        size_t done = 0;
        result = deviceInterface_->bulkWrite(mBulkOutPipe_, data.data() + offset, chunk, &done, atLeastOneMs(left));
        if (result == usb::Error::Success) {
            QMCLogDebug("【IOKit】WritePipeTO() success.");
            offset += chunk;
            chunk = std::min(data.size() - offset, maxPacket);
            continue;
        }
        QMCLogError("【IOKit】WritePipeTO() failed. 信息：{}", ioText(result));
        if (result == usb::Error::Stall) {
            const usb::Error cleared = deviceInterface_->clearHalt(mBulkOutPipe_);
            if (cleared == usb::Error::Success) {
                QMCLogInfo("【IOKit】ClearPipeStallBothEnds() success.");
                sleepMs(1);
            } else {
                QMCLogError("【IOKit】ClearPipeStallBothEnds() failed. 信息：{}", ioText(cleared));
            }
        } else if (result == usb::Error::Timeout) {
            checkPipe(mBulkOutPipe_);
        } else if (result == usb::Error::NoDevice) {
            break; // the device is gone: nothing to wait for
        } else {
            sleepMs(1); // the same packet again, without spinning
        }
    }
    if (result != usb::Error::Success && error)
        *error = ioError(result);
    return result == usb::Error::Success;
}

Bytes QMCUSBPrinter::readWithDataSize(uint32_t size, uint32_t timeoutMs, std::optional<QMCError> *error)
{
    if (error)
        error->reset();
    if (size == 0) {
        QMCLogWarn("【IOKit】-readWithDataSize: timeout: 错误信息: 参数异常，dataSize 为 0 ！");
        return {};
    }
    if (!interfaceInterface_ || !deviceInterface_) {
        QMCLogError("【IOKit】-readWithDataSize: timeout: 错误信息: self.interfaceInterface 初始化异常！");
        return {};
    }
    getNumEndpoints();
    const bool draining = size == kDrainSize;
    Bytes result;
    std::vector<uint8_t> packet(mBulkInPipeMaxPacketSize_);
    usb::Error code = packet.empty() ? usb::Error::NotFound : usb::Error::Success;
    const uint64_t start = QMCCommon::startTime();
    bool retried = false;

    // One packet at a time until a short one (the device's end of transfer).
    while (!packet.empty()) {
        const uint64_t left = QMCCommon::remainTime(start, timeoutMs);
        if (left == 0) {
            code = usb::Error::Timeout;
            break;
        }
        std::fill(packet.begin(), packet.end(), 0);
        size_t done = 0;
        const usb::Error e
            = deviceInterface_->bulkRead(mBulkInPipe_, packet.data(), packet.size(), &done, atLeastOneMs(left / 4));
        result.insert(result.end(), packet.begin(), packet.begin() + static_cast<ptrdiff_t>(std::min(done, packet.size())));
        if (e == usb::Error::Success) {
            code = usb::Error::Success;
            if (done < packet.size())
                break;
            continue;
        }
        code = e;
        if (!draining)
            QMCLogError("【IOKit】ReadPipeTO() failed. 信息：{}", ioText(e));
        if (e == usb::Error::Stall) {
            const usb::Error cleared = deviceInterface_->clearHalt(mBulkInPipe_);
            if (cleared == usb::Error::Success)
                sleepMs(1);
            else
                QMCLogError("【IOKit】ClearPipeStallBothEnds() failed. 信息：{}", ioText(cleared));
            break;
        }
        if (e == usb::Error::Timeout || e == usb::Error::Overflow) {
            checkPipe(mBulkInPipe_);
            if (!draining && !retried) {
                retried = true;
                continue;
            }
        }
        break;
    }
    if (code != usb::Error::Success && error)
        *error = ioError(code);
    return result;
}

} // namespace qmc
