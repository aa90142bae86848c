// One ACL command to a USB printer and its reply, head then data, by the
// communication library's USB functions or by the framework's own device
// access. Both first drain what an earlier exchange left in the printer's
// IN pipe, and both keep one time budget for the whole exchange.
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

#include <algorithm>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Private/QMCACLText.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCUSBDeviceName.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/QMCLog/QMCLog.h"

namespace qmc {

namespace {

constexpr uint32_t kDrainSize = 0xFFFFFFFF;
constexpr uint64_t kDrainReadMs = 100;
constexpr uint32_t kLibraryOpenTimeoutMs = 1000;

void reportCode(const QMC_ACLDataCallback &callback, uint32_t code)
{
    if (callback)
        callback({}, QMCCommon::errorFromQMCOMError(code));
}

std::string errorText(const std::optional<QMCError> &error) { return error ? error->description() : "(null)"; }

// A device gone from the bus: the one failure that ends an exchange with 31.
bool notResponding(const std::optional<QMCError> &error)
{
    return error && error->code == static_cast<int64_t>(platform::usb::Error::NoDevice);
}

// One time budget for a whole exchange.
class Budget
{
public:
    explicit Budget(uint32_t totalMs)
        : start_(QMCCommon::startTime())
        , total_(totalMs)
    {
    }
    uint64_t left() const { return QMCCommon::remainTime(start_, total_); }
    // The milliseconds left for the next step; none logs `spent`.
    std::optional<uint32_t> forNextStep(const char *spent, bool asError) const
    {
        const uint64_t ms = left();
        if (ms > 0)
            return static_cast<uint32_t>(ms);
        if (asError)
            QMCLogError("{}", spent);
        else
            QMCLogWarn("{}", spent);
        return std::nullopt;
    }

private:
    uint64_t start_;
    uint32_t total_;
};

// The exchange through the library's USB functions.
void libraryExchange(const QMCUSBPrinter &printer, const Bytes &packet, uint32_t headSize, uint32_t timeoutMs,
    const QMC_ACLHeadCallback &headCallback, const QMC_ACLDataCallback &dataCallback)
{
    const Budget budget(timeoutMs);
    auto library = QMCCommon::shared().library();

    _USB_Device_Name_st name;
    fillDeviceName(printer, name, 1, std::min(timeoutMs, kLibraryOpenTimeoutMs), "【USB ACL】");
    QMCLogInfo("【USB ACL】调用开始！TL_USB_Open");
    uint32_t code = QM_Success;
    void *handle = library->usbOpen(&name, &code);
    if (!handle) {
        QMCLogError("【USB ACL】USB打开失败！");
        reportCode(dataCallback, code != QM_Success ? code : QM_OpenDeviceFailed);
        return;
    }
    auto close = [&] { library->usbClose(handle); };
    auto fail = [&](uint32_t failed) {
        close();
        reportCode(dataCallback, failed);
    };

    // Bytes an earlier exchange left behind, in reads of at most 100 ms; the
    // drain never runs past the budget.
    for (uint64_t left = budget.left(); left > 0; left = budget.left()) {
        Bytes junk;
        const uint32_t drained
            = library->usbSyncRecv(handle, static_cast<uint32_t>(std::min(left, kDrainReadMs)), 0, junk);
        if (drained != QM_Success || junk.empty()) {
            QMCLogWarn("【USB ACL】发送ACL指令前，没有垃圾数据，{}", errorText(QMCCommon::errorFromQMCOMError(drained)));
            break;
        }
        QMCLogWarn("【USB ACL】发送ACL指令前，发现有垃圾数据: {}", _redactedHexString(junk.size()));
    }

    auto left = budget.forNextStep("【USB ACL】超时！", false);
    if (!left)
        return fail(QM_Timeout);
    code = library->usbSyncSend(handle, *left, packet);
    if (code != QM_Success) {
        QMCLogError("【USB ACL】发送ACL指令失败！请参考C中间件日志。");
        return fail(code);
    }
    if (headSize == 0) {
        QMCLogWarn("【USB ACL】发送ACL指令完成！但 headSize 为 0, 无后续操作！");
        return fail(QM_InvalidDataSize);
    }
    if (!headCallback) {
        // Without a head callback nobody can say how much data follows.
        QMCLogWarn("【USB ACL】发送ACL指令完成！但 headCallback 为 nil, 无后续操作！");
        return fail(QM_NullCallbackPointer);
    }

    left = budget.forNextStep("【USB ACL】发送ACL指令，超时！", false);
    if (!left)
        return fail(QM_Timeout);
    Bytes head;
    code = library->usbSyncRecv(handle, *left, headSize, head);
    if (code != QM_Success) {
        QMCLogError("【USB ACL】接收 head 区数据失败！请参考C中间件日志。");
        return fail(code);
    }
    QMCLogInfo("【USB ACL】返回 head 区数据：{}", _hexadecimaString(head));

    uint32_t dataSize = 0;
    char again = 0;
    if (!dataCallback) {
        QMCLogWarn("【USB ACL】dataCallback 未设置。");
        close();
        headCallback(head, &dataSize, &again);
        QMCLogWarn("【USB ACL】用户没有设置 dataCallback，就不去再获取了。");
        return;
    }
    headCallback(head, &dataSize, &again);
    if (dataSize == 0) {
        QMCLogWarn("【USB ACL】用户没有设置 data 数据的大小，就不去再获取了。");
        return fail(QM_InvalidDataSize);
    }

    left = budget.forNextStep("【USB ACL】超时！", false);
    if (!left)
        return fail(QM_Timeout);
    Bytes data;
    code = library->usbSyncRecv(handle, *left, dataSize, data);
    QMCLogInfo("【USB ACL】调用结束！TL_USB_Close");
    close();
    if (code != QM_Success) {
        QMCLogError("【USB ACL】data 区数据, 接收失败！请参考C中间件日志。");
        return reportCode(dataCallback, code);
    }
    QMCLogInfo("【USB ACL】返回 data 区数据: {}", _redactedHexString(data.size()));
    dataCallback(data, std::nullopt);
}

// The exchange on the framework's own device access.
void deviceExchange(QMCUSBPrinter &printer, const Bytes &packet, uint32_t headSize, uint32_t timeoutMs,
    const QMC_ACLHeadCallback &headCallback, const QMC_ACLDataCallback &dataCallback)
{
    const Budget budget(timeoutMs);
    auto close = [&] {
        printer.closeInterface();
        printer.closeDevice();
    };
    auto fail = [&](uint32_t code) {
        close();
        reportCode(dataCallback, code);
    };

    if (!printer.initDevicAndInterface())
        return reportCode(dataCallback, QM_NotInitialized);
    if (!printer.openInterface())
        return fail(QM_OpenDeviceFailed);

    // Bytes an earlier exchange left behind; the drain never runs past the budget.
    for (uint64_t left = budget.left(); left > 0; left = budget.left()) {
        Bytes junk = printer.readWithDataSize(kDrainSize, left < kDrainReadMs ? 1 : kDrainReadMs, nullptr);
        if (junk.empty())
            break;
        QMCLogWarn("【USB ACL】清楚缓存：{}", _redactedHexString(junk.size()));
    }

    auto left = budget.forNextStep("【USB ACL】超时！", true);
    if (!left)
        return fail(QM_Timeout);
    std::optional<QMCError> error;
    if (!printer.sendData(packet, *left, &error))
        return fail(notResponding(error) ? QM_IOError : QM_UsbTransferFailure);

    // A printer may send head and data in one transfer: what came after the
    // head is the start of the data (a read ends only at a short packet).
    Bytes surplus;
    uint32_t dataSize = kDrainSize;
    auto readHead = [&](Bytes &head) -> bool {
        const auto headLeft = budget.forNextStep("【USB ACL】超时！", true);
        if (!headLeft) {
            fail(QM_Timeout);
            return false;
        }
        head = printer.readWithDataSize(headSize, *headLeft, &error);
        if (head.empty() && notResponding(error)) {
            fail(QM_IOError);
            return false;
        }
        surplus.clear();
        if (headSize != 0 && head.size() > headSize) {
            surplus.assign(head.begin() + headSize, head.end());
            head.resize(headSize);
        }
        return true;
    };

    if (!headCallback) {
        if (!dataCallback) {
            QMCLogWarn("【USB ACL】headCallback 与 dataCallback 未设置，所以仅仅发送，不执行后续操作。");
            return close();
        }
        Bytes head;
        if (headSize != 0 && !readHead(head))
            return;
    } else {
        // Heads until the callback keeps one (a head of another command is dropped).
        for (;;) {
            dataSize = kDrainSize;
            char again = 0;
            Bytes head;
            if (!readHead(head))
                return;
            QMCLogInfo("【USB ACL】返回 head 区数据：{}", _hexadecimaString(head));
            headCallback(head, &dataSize, &again);
            if (!again)
                break;
        }
    }

    left = budget.forNextStep("【USB ACL】超时！", true);
    if (!left)
        return fail(QM_Timeout);
    Bytes data = dataSize != 0 ? std::move(surplus) : Bytes();
    error.reset();
    if (data.empty() || (dataSize != kDrainSize && data.size() < dataSize)) {
        Bytes more = printer.readWithDataSize(dataSize, *left, &error);
        data.insert(data.end(), more.begin(), more.end());
    }
    close();
    if (data.empty())
        return reportCode(dataCallback, notResponding(error) ? QM_IOError : QM_NoData);
    QMCLogInfo("【USB ACL】返回 data 区数据: {}", _redactedHexString(data.size()));
    if (dataCallback)
        dataCallback(data, std::nullopt);
}

void logURIArguments(const std::string &uri, const Bytes &data)
{
    if (!_isSafe(uri))
        QMCLogError("【USB ACL】sendACLWithURI:{}, 参数URI异常！！", uri);
    if (data.empty())
        QMCLogError("【USB ACL】sendACLWithURI:{}, 参数data异常:{}", uri, _redactedHexString(data.size()));
}

// Checks and log lines before an exchange is queued; none of them stops it.
void logBeforeQueuing(const QMCUSBPrinter &printer, const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
    const char *method)
{
    if (data.empty())
        QMCLogError("【USB ACL】data异常:{}", _redactedHexString(data.size()));
    QMCLogInfo("【USB ACL】{}发送ACL指令:{} ⛑️headSize:{} ⏰timeout:{}ms", method, aclPacketLogText(data), headSize,
        timeoutMs);
    if (headSize == 0)
        QMCLogError("【USB ACL】headSize 为 0，这是不对的!");
    if (!hasUsableIdentity(printer))
        logIdentityHelp(printer, "【USB ACL】");
}

} // namespace

void QMCUSBPrinter::sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t timeoutMs,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    sendACLWithURI(uri, data, kACLHeadSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    logURIArguments(uri, data);
    initWithURI(uri)->sendACLWithData(data, headSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::IOKit_sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t timeoutMs,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    IOKit_sendACLWithURI(uri, data, kACLHeadSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::IOKit_sendACLWithURI(const std::string &uri, const Bytes &data, uint32_t headSize,
    uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    logURIArguments(uri, data);
    initWithURI(uri)->IOKit_sendACLWithData(data, headSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::sendACLWithData(
    const Bytes &data, uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    sendACLWithData(data, kACLHeadSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::sendACLWithData(const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    logBeforeQueuing(*this, data, headSize, timeoutMs, "");
    platform::dispatch::globalQueue().async([self = shared_from_this(), data, headSize, timeoutMs,
                                                headCallback = std::move(headCallback),
                                                dataCallback = std::move(dataCallback)] {
        libraryExchange(*self, data, headSize, timeoutMs, headCallback, dataCallback);
    });
}

void QMCUSBPrinter::IOKit_sendACLWithData(
    const Bytes &data, uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    IOKit_sendACLWithData(data, kACLHeadSize, timeoutMs, std::move(headCallback), std::move(dataCallback));
}

void QMCUSBPrinter::IOKit_sendACLWithData(const Bytes &data, uint32_t headSize, uint32_t timeoutMs,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    if (!dataCallback)
        QMCLogError("【USB ACL】dataCallback(QMC_ACLDataCallback)异常!");
    logBeforeQueuing(*this, data, headSize, timeoutMs, "IOKit_sendACLWithData ");
    queue().async([self = shared_from_this(), data, headSize, timeoutMs, headCallback = std::move(headCallback),
                      dataCallback = std::move(dataCallback)] {
        if (auto stand = QMCCommon::shared().requestService())
            return stand->usbACL(self, data, headSize, timeoutMs, headCallback, dataCallback);
        deviceExchange(*self, data, headSize, timeoutMs, headCallback, dataCallback);
    });
}

} // namespace qmc
