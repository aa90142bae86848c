// A USB printer's static or dynamic information: by the communication
// library's status requests, or by a vendor control request on the
// framework's own device access, with raw blocks turned into JSON by the
// model module of the printer's series.
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCUSBDeviceName.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/json/bounded_json.h"
#include "src/common/module_api.h"

namespace qmc {

namespace {

constexpr uint32_t kInfoTimeoutMs = 2000;
constexpr uint8_t kInfoRequestType = 0xC1;
// The type bits of bmRequestType, and their value for a vendor request.
constexpr uint8_t kRequestTypeMask = 0x60;
constexpr uint8_t kVendorRequest = 0x40;
constexpr uint16_t kInfoLength = 512;
// Zero bytes after a block handed to the module: module_parse_information
// is told no length, so a module that reads a fixed layout reads zeros,
// never memory behind the block.
constexpr size_t kModulePadding = 4096;

void logKind(uint64_t infoType)
{
    switch (infoType) {
    case QMCInfoTypeDynamic:
        QMCLogInfo("【USB Get Info】获取动态信息，将返回 JSON 数据，异常情况也会返回 RAW 数据。");
        break;
    case QMCInfoTypeStatic:
        QMCLogInfo("【USB Get Info】获取静态信息，将返回 JSON 数据，异常情况也会返回 RAW 数据。");
        break;
    case QMCInfoTypeUnknow:
        QMCLogInfo("【USB Get Info】⚠️ 获取的未知类型，将返回 RAW（原始/未处理）数据。");
        break;
    default:
        break;
    }
}

void reportCode(const QMCInfoCallback &callback, uint32_t code)
{
    if (callback)
        callback({}, QMCInfoFormatNone, QMCCommon::errorFromQMCOMError(code));
}

void logEP0(const char *method, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
    uint16_t wLength, uint32_t timeoutMs)
{
    QMCLogInfo("【USB Get Info】{} 发送 EP0 信息", method);
    QMCLogInfo("【USB Get Info】EP0 信息 bmRequestType: {:02X}", bmRequestType);
    QMCLogInfo("【USB Get Info】EP0 信息 bRequest: {:02X}", bRequest);
    QMCLogInfo("【USB Get Info】EP0 信息 wValue: {:04X}", wValue);
    QMCLogInfo("【USB Get Info】EP0 信息 wIndex: {:04X}", wIndex);
    QMCLogInfo("【USB Get Info】EP0 信息 wLength: {:04X}", wLength);
    QMCLogInfo("【USB Get Info】timeout: {}", timeoutMs);
}

void logParametersRequest(const char *method, const std::string &uri, const std::string &printerType, uint64_t infoType)
{
    QMCLogInfo("【USB Get Info】{} 获取打印机静态或动态信息", method);
    QMCLogInfo("【USB Get Info】URI: {}, printerType: {}", uri, printerType);
    logKind(infoType);
}

// An empty reply: logged and its (no data, format, error) passed on. True
// when it was empty.
bool passOnEmpty(
    const QMCInfoCallback &callback, const Bytes &data, uint64_t format, const std::optional<QMCError> &error)
{
    if (!data.empty())
        return false;
    QMCLogError("【USB Get Info】返回数据为空！");
    if (callback)
        callback({}, format, error);
    return true;
}

// The module's JSON when decoding gave one, else the raw bytes.
void answerDecodedOrRaw(const QMCInfoCallback &callback, const Bytes &raw, const std::optional<Bytes> &json)
{
    if (!callback)
        return;
    if (json)
        callback(*json, QMCInfoFormatJSON, std::nullopt);
    else
        callback(raw, QMCInfoFormatRAW, std::nullopt);
}

// JSON text for a log line: parsed and printed again, or as it came when it
// does not parse (or nests too deep to print safely).
std::string jsonForLog(const Bytes &data)
{
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    nlohmann::ordered_json parsed;
    if (!platform::json::parseBounded(text, parsed))
        return std::string(text);
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StatusType statusTypeFor(uint64_t infoType)
{
    return infoType == QMCInfoTypeStatic ? StatusType_QueryStatic : StatusType_QueryDynamic;
}

// Information type of the model module for the framework's infoType.
PRINTER_INFO_TYPE moduleInfoType(uint64_t infoType)
{
    switch (infoType) {
    case QMCInfoTypeStatic:
        return PRINTER_INFO_STATIC;
    case QMCInfoTypeDynamic:
        return PRINTER_INFO_DYNAMIC;
    default:
        return PRINTER_INFO_INVALID;
    }
}

// series_name of the first product.cfg model whose device_name is
// printerType; empty when none.
std::string seriesNameFor(const std::string &printerType)
{
    auto cfg = QMCCommon::shared().cfgDic();
    if (!cfg || !cfg->is_object())
        return {};
    auto models = cfg->find("printer_info");
    if (models == cfg->end() || !models->is_array())
        return {};
    for (const auto &model : *models) {
        if (!model.is_object())
            continue;
        auto name = model.find("device_name");
        if (name == model.end() || !name->is_string() || name->get<std::string>() != printerType)
            continue;
        auto series = model.find("series_name");
        return series != model.end() && series->is_string() ? series->get<std::string>() : std::string();
    }
    return {};
}

// A series name becomes part of a file name: letters, digits, '_' and '-'
// only, so it can never name a file outside the module folder.
bool isPlainName(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// dlopen handle closed at scope exit.
struct ModuleHandle
{
    void *handle = nullptr;
    ~ModuleHandle()
    {
        if (handle)
            dlclose(handle);
    }
};

} // namespace

void QMCUSBPrinter::getPrinterInfoWithURI(const std::string &uri, uint64_t infoType, QMCInfoCallback callback)
{
    initWithURI(uri)->getPrinterInfoWithInfoType(infoType, std::move(callback));
}

void QMCUSBPrinter::getPrinterInfoWithInfoType(uint64_t infoType, QMCInfoCallback callback)
{
    QMCLogInfo("【USB Get Info】getPrinterInfoWithType 获取打印机静态或动态信息");
    if (!hasUsableIdentity(*this)) {
        // Nothing is started; the caller still hears of it once.
        logIdentityHelp(*this, "【USB Get Info】");
        platform::dispatch::globalQueue().async(
            [callback = std::move(callback)] { reportCode(callback, QM_InvalidDeviceNameType); });
        return;
    }
    logKind(infoType);
    platform::dispatch::globalQueue().async([self = shared_from_this(), infoType, callback = std::move(callback)] {
        _USB_Device_Name_st name;
        fillDeviceName(*self, name, 0, 0, "【USB Get Info】");
        const StatusParseFormat format = infoType != QMCInfoTypeUnknow ? StatusParseFormat_Json : StatusParseFormat_Raw;
        Bytes data;
        const uint32_t code = QMCCommon::shared().library()->usbGetStatusInfo(
            &name, statusTypeFor(infoType), 0, format, kInfoTimeoutMs, data);
        if (code != QM_Success) {
            QMCLogError("【USB Get Info】返回失败！请参考C中间件日志。（TL_USB_GetStatusInfo 相关）");
            reportCode(callback, code);
            return;
        }
        if (data.empty()) {
            QMCLogError("【USB Get Info】返回数据为空！请参考C中间件日志（TL_USB_GetStatusInfo 相关）。");
            reportCode(callback, QM_OutOfMemory);
            return;
        }
        if (infoType != QMCInfoTypeUnknow) {
            QMCLogInfo("【USB Get Info】返回 JSON 数据: {}", jsonForLog(data));
            if (callback)
                callback(data, QMCInfoFormatJSON, std::nullopt);
        } else {
            QMCLogInfo("【USB Get Info】返回 RAW 数据: {}", _hexadecimaString(data));
            if (callback)
                callback(data, QMCInfoFormatRAW, std::nullopt);
        }
    });
}

void QMCUSBPrinter::IOKit_getPrinterInfoWithURI(const std::string &uri, uint64_t infoType, QMCInfoCallback callback)
{
    initWithURI(uri)->IOKit_getPrinterInfoWithInfoType(infoType, std::move(callback));
}

void QMCUSBPrinter::IOKit_getPrinterInfoWithInfoType(uint64_t infoType, QMCInfoCallback callback)
{
    QMCLogInfo("【USB Get Info】IOKit_getPrinterInfoWithInfoType 获取打印机静态或动态信息");
    logKind(infoType);
    const uint8_t request = infoType == QMCInfoTypeStatic ? 1 : 0;
    IOKit_send_EP0_bmRequestType(kInfoRequestType, request, 0, 0, kInfoLength, kInfoTimeoutMs,
        [self = shared_from_this(), infoType, callback = std::move(callback)](
            const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
            if (passOnEmpty(callback, data, format, error))
                return;
            // The exchange has filled the product name from the device when it was missing.
            answerDecodedOrRaw(
                callback, data, decodeDataFromRAW(data, infoType, qmc_extractPrinterType(self->product())));
        });
}

void QMCUSBPrinter::getPrinterInfoWithURI(const std::string &uri, const usb_request_parameters &parameters,
    uint64_t infoType, const std::string &printerType, QMCInfoCallback callback)
{
    logParametersRequest("getPrinterInfoWithURI:parameters:infoType:printerType:callback:", uri, printerType, infoType);
    initWithURI(uri)->send_EP0_bmRequestType(parameters.bmRequestType, parameters.bRequest, parameters.wValue,
        parameters.wIndex, parameters.wLength, kInfoTimeoutMs, infoType,
        [callback = std::move(callback)](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
            if (!passOnEmpty(callback, data, format, error) && callback)
                callback(data, QMCInfoFormatJSON, std::nullopt);
        });
}

void QMCUSBPrinter::IOKit_getPrinterInfoWithURI(const std::string &uri, const usb_request_parameters &parameters,
    uint64_t infoType, const std::string &printerType, QMCInfoCallback callback)
{
    logParametersRequest(
        "IOKit_getPrinterInfoWithURI:parameters:infoType:printerType:callback:", uri, printerType, infoType);
    auto printer = initWithURI(uri);
    printer->IOKit_send_EP0_bmRequestType(parameters.bmRequestType, parameters.bRequest, parameters.wValue,
        parameters.wIndex, parameters.wLength, kInfoTimeoutMs,
        [printer, infoType, printerType, callback = std::move(callback)](
            const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
            if (passOnEmpty(callback, data, format, error))
                return;
            std::optional<Bytes> json;
            if (infoType != QMCInfoTypeUnknow) {
                const std::string type
                    = printerType.empty() ? qmc_extractPrinterType(printer->product()) : printerType;
                json = decodeDataFromRAW(data, infoType, type);
            }
            answerDecodedOrRaw(callback, data, json);
        });
}

void QMCUSBPrinter::IOKit_send_EP0_bmRequestType(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
    uint16_t wIndex, uint16_t wLength, uint32_t timeoutMs, QMCInfoCallback callback)
{
    logEP0("IOKit_send_EP0_bmRequestType:bRequest:wValue:wIndex:wLength:timeout:callback:", bmRequestType, bRequest,
        wValue, wIndex, wLength, timeoutMs);
    queue().async([self = shared_from_this(), bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs,
                      callback = std::move(callback)] {
        // The reply buffer holds 512 bytes.
        if (wLength > kInfoLength) {
            QMCLogError("【USB Get Info】wLength {} 超出 {} 字节，请求被拒绝！", wLength, kInfoLength);
            reportCode(callback, QM_SizeTooLong);
            return;
        }
        if (auto stand = QMCCommon::shared().requestService())
            return stand->usbControl(self, {bmRequestType, bRequest, wValue, wIndex, wLength}, timeoutMs, callback);
        if (!self->initDevicAndInterface()) {
            reportCode(callback, QM_NotInitialized);
            return;
        }
        // A vendor request on the default pipe is the device's, not its
        // printer interface's: the kernel lets it through while another
        // client holds the interface (CUPS's usb backend during a job, also
        // the job of a CUPS command such as ReportLevels), as IOKit's device
        // open does beside the backend's interface. It is sent without
        // taking the interface, so a job is neither waited for nor disturbed.
        // Other requests take the interface first.
        const bool vendor = (bmRequestType & kRequestTypeMask) == kVendorRequest;
        if (vendor ? !self->hasDeviceInterface() : !self->openDevice()) {
            // A busy printer is reported as occupied, never as answering.
            const bool busy = !vendor && self->openError() == platform::usb::Error::Busy;
            self->closeDevice();
            reportCode(callback, busy ? QM_DeviceOccupied : QM_OpenDeviceFailed);
            return;
        }
        auto reply = self->requestTO_bmRequestType(bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs);
        self->closeInterface();
        self->closeDevice();
        if (!reply || reply->empty()) {
            QMCLogError("【USB Get Info】返回数据为空！");
            reportCode(callback, QM_OutOfMemory);
            return;
        }
        if (callback)
            callback(*reply, QMCInfoFormatRAW, std::nullopt);
    });
}

void QMCUSBPrinter::send_EP0_bmRequestType(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
    uint16_t wLength, uint32_t timeoutMs, uint64_t infoType, QMCInfoCallback callback)
{
    logEP0("send_EP0_bmRequestType:bRequest:wValue:wIndex:wLength:timeout:infoType:callback:", bmRequestType, bRequest,
        wValue, wIndex, wLength, timeoutMs);
    queue().async([self = shared_from_this(), bmRequestType, bRequest, wValue, wIndex, wLength, infoType,
                      callback = std::move(callback)] {
        _USB_Device_Name_st name;
        fillDeviceName(*self, name, 0, 0, "【USB Get Info】");
        // The library reads wLength as two big-endian bytes; the other
        // values are plain host-order numbers.
        _Data_Packet_st input;
        std::memset(&input, 0, sizeof input);
        input.bmRequestType = bmRequestType;
        input.bRequest = bRequest;
        input.wValue = wValue;
        input.wIndex = wIndex;
        input.wLength[0] = static_cast<uint8_t>(wLength >> 8);
        input.wLength[1] = static_cast<uint8_t>(wLength & 0xFF);
        input.StatusType = statusTypeFor(infoType);
        input.ParseFormat = StatusParseFormat_Json;
        input.Timeout = kInfoTimeoutMs;
        Bytes data;
        const uint32_t code = QMCCommon::shared().library()->usbFilterGetStatusInfoRequestCommand(&name, &input, data);
        if (code != QM_Success) {
            QMCLogError("【USB Get Info】返回失败！请参考C中间件日志。（send_EP0_bmRequestType 相关）");
            reportCode(callback, code);
            return;
        }
        if (data.empty()) {
            QMCLogError("【USB Get Info】返回数据为空！请参考C中间件日志（send_EP0_bmRequestType 相关）。");
            reportCode(callback, QM_OutOfMemory);
            return;
        }
        QMCLogInfo("【USB Get Info】返回 JSON 数据: {}", jsonForLog(data));
        if (callback)
            callback(data, QMCInfoFormatJSON, std::nullopt);
    });
}

std::optional<Bytes> QMCUSBPrinter::decodeDataFromRAW(const Bytes &raw, uint64_t infoType, const std::string &printerType)
{
    QMCLogInfo("【USB Get Info】printerType:{}, decodeDataFromRAW: {}", printerType, _hexadecimaString(raw));

    // A model that product.cfg does not list names no module.
    const std::string series = seriesNameFor(printerType);
    const std::string path = QMCCommon::shared().modulePath() + "/libmodule_" + series + ".so";
    if (!isPlainName(series)) {
        QMCLogError("【USB Get Info】dlopen(path:{}) failed. {}", path, "series_name 不是模块名");
        return std::nullopt;
    }

    // Loaded for this decoding only; closed on every way out.
    ModuleHandle module;
    if (access(path.c_str(), R_OK) != 0) {
        QMCLogError("【USB Get Info】dlopen(path:{}) failed. {}", path, std::strerror(errno));
        return std::nullopt;
    }
    module.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module.handle) {
        const char *why = dlerror();
        QMCLogError("【USB Get Info】dlopen(path:{}) failed. {}", path, why ? why : "");
        return std::nullopt;
    }

    dlerror();
    auto parse = reinterpret_cast<module_parse_information_fn>(dlsym(module.handle, "module_parse_information"));
    if (const char *why = dlerror(); why || !parse) {
        QMCLogError("【USB Get Info】dlsym(path:{} func:module_parse_information) failed. {}", path, why ? why : "");
        return std::nullopt;
    }
    auto sizeOf = reinterpret_cast<module_get_printer_info_size_fn>(dlsym(module.handle, "module_get_printer_info_size"));
    auto release = reinterpret_cast<module_mem_free_fn>(dlsym(module.handle, "module_mem_free"));

    // The module reads its fixed layout from the block: a shorter block is
    // refused, and the copy it reads is followed by zeros.
    const PRINTER_INFO_TYPE type = moduleInfoType(infoType);
    if (sizeOf) {
        const int needed = sizeOf(type);
        if (needed > 0 && raw.size() < static_cast<size_t>(needed)) {
            QMCLogError("【USB Get Info】RAW 数据长度 {} 小于模块要求的 {} 字节！", raw.size(), needed);
            return std::nullopt;
        }
    }
    std::vector<unsigned char> block(raw.size() + kModulePadding, 0);
    std::copy(raw.begin(), raw.end(), block.begin());

    char *text = nullptr;
    parse(type, block.data(), &text, nullptr);
    if (!text) {
        QMCLogError("【USB Get Info】 RAW 数据解析失败！");
        return std::nullopt;
    }
    Bytes json(text, text + std::strlen(text));
    if (release)
        release(text);
    if (!isValidUTF8(std::string_view(reinterpret_cast<const char *>(json.data()), json.size()))) {
        QMCLogError("【USB Get Info】 RAW 数据解析失败！");
        return std::nullopt;
    }
    QMCLogInfo("【USB Get Info】返回 JSON 数据: {}", jsonForLog(json));
    return json;
}

} // namespace qmc
