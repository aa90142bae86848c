#include "commandfilter/ReportLevels.h"

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "commandfilter/ColorNames.h"
#include "commandfilter/DeviceID.h"
#include "commandfilter/MarkerLines.h"
#include "commandfilter/ModelRecord.h"
#include "commandfilter/PPDDeviceID.h"
#include "commandfilter/PrinterAddress.h"
#include "platform/dispatch/dispatch.h"

namespace commandtoqm {

namespace {

// What a result callback needs; each request has its own, so an answer that
// comes after its wait has ended signals only its own (abandoned) semaphore.
struct RequestContext
{
    ModelRecord record;
    ColorNames names;
    std::string road; // "USB" or "网络", the word in the callback's lines
    std::shared_ptr<FilterOutput> output;
    std::shared_ptr<platform::dispatch::Semaphore> answered;
};

// The error's own text, else the form Foundation gives an error that has
// none: "The operation couldn’t be completed. (Timeout error 23.)".
std::string describe(const qmc::QMCError &error)
{
    if (!error.localizedDescription.empty())
        return error.localizedDescription;
    return "The operation couldn’t be completed. (" + error.domain + " error " + std::to_string(error.code) + ".)";
}

void writeAnswer(const RequestContext &context, const qmc::Bytes &data, const std::optional<qmc::QMCError> &error)
{
    FilterOutput &out = *context.output;
    if (error) {
        out.line("ERROR: " + context.road + "获取打印机信息失败 - 错误码: " + std::to_string(error->code)
            + ", 描述: " + describe(*error));
        return;
    }
    if (data.empty()) {
        out.line("ERROR: " + context.road + "返回数据为空");
        return;
    }
    const std::string text(data.begin(), data.end());
    if (!qmc::isValidUTF8(text)) {
        out.line("ERROR: " + context.road + "数据转换为字符串失败");
        return;
    }
    auto lines = markerLines(text, context.record, context.names);
    if (!lines) {
        out.line(kStatusNotObjectLine);
        out.line("ERROR: " + context.road + "数据处理失败，返回值: 0");
        return;
    }
    for (const std::string &line : *lines)
        out.line(line);
}

qmc::QMCInfoCallback resultCallback(std::shared_ptr<const RequestContext> context)
{
    return [context](const qmc::Bytes &data, uint64_t /*format*/, const std::optional<qmc::QMCError> &error) {
        writeAnswer(*context, data, error);
        context->answered->signal();
    };
}

// Steps 4 to 6: the model of the queue's PPD and its product.cfg record.
// nullopt after writing the line of the step that failed.
std::optional<std::pair<std::string, ModelRecord>> queueModel(const FilterContext &context)
{
    FilterOutput &out = *context.output;
    auto ppdPath = context.environment("PPD");
    if (!ppdPath) {
        out.line("ERROR: PPD环境变量未设置");
        return std::nullopt;
    }
    PPDDeviceID ppd = readPPDDeviceID(*ppdPath);
    if (ppd.status == PPDDeviceID::NotOpened) {
        out.line("ERROR: 无法打开PPD文件: " + *ppdPath);
        return std::nullopt;
    }
    if (ppd.status == PPDDeviceID::Missing) {
        out.line("ERROR: 在PPD文件中找不到1284DeviceID属性");
        return std::nullopt;
    }
    if (!qmc::_isSafe(ppd.value)) {
        out.line("ERROR: 设备ID为空或无效");
        return std::nullopt;
    }
    auto model = modelFromDeviceID(ppd.value);
    if (!model) {
        out.line("ERROR: 无法从设备ID解析打印机型号");
        return std::nullopt;
    }
    auto record = modelRecordFromFile(context.paths.productCfg, *model, defaultDynamicStatusOID(*context.settings));
    if (!record) {
        out.line("ERROR: 无法获取打印机配置信息，型号: " + *model);
        return std::nullopt;
    }
    return std::make_pair(*model, *record);
}

// Step 7: the queue's device URI. nullopt after writing the failure lines.
std::optional<std::string> queueDeviceURI(const FilterContext &context)
{
    FilterOutput &out = *context.output;
    auto uri = context.deviceURI();
    if (!uri) {
        out.line("ERROR: cupsBackendDeviceURI调用失败，argv[0]: " + context.argv0);
        out.line("ERROR: 无法获取设备URI，请检查打印机连接状态");
        return std::nullopt;
    }
    if (!qmc::isValidUTF8(*uri) || !qmc::_isSafe(*uri)) {
        out.line("ERROR: 设备URI转换失败，原始URI: " + *uri);
        return std::nullopt;
    }
    return uri;
}

// Step 10: the IPv4 or IPv6 address of a network printer. nullopt after
// writing the failure line.
std::optional<std::string> networkAddress(const FilterContext &context, const std::string &uri)
{
    FilterOutput &out = *context.output;
    auto host = hostOfURI(uri);
    if (!host || !qmc::_isSafe(*host)) {
        out.line("ERROR: 无法从URI解析主机名: " + uri);
        return std::nullopt;
    }
    if (qmc::_isIPv4(*host) || isIPv6Host(*host))
        return host;
    const std::string hostName = uri.rfind("dnssd://", 0) == 0 ? hostNameFromServiceName(*host) : *host;
    Resolution resolution = resolveIPv4(hostName);
    if (resolution.address.empty()) {
        out.line(resolution.error);
        return std::nullopt;
    }
    return resolution.address;
}

} // namespace

ReportEnd reportLevels(const FilterContext &context)
{
    FilterOutput &out = *context.output;
    context.pause();

    LanguageChoice language = chooseLanguage(context.environment("APPLE_LANGUAGE"), context.environment("LANG"));
    for (const std::string &line : language.lines)
        out.line(line);
    const ColorNames names = colorNamesForLanguage(language.value);

    auto model = queueModel(context);
    if (!model)
        return ReportEnd::Stopped;
    auto uri = queueDeviceURI(context);
    if (!uri)
        return ReportEnd::Stopped;

    auto request = std::make_shared<RequestContext>();
    request->record = model->second;
    request->names = names;
    request->output = context.output;
    request->answered = std::make_shared<platform::dispatch::Semaphore>();
    auto answered = request->answered;
    context.requests->setUpFramework(context.paths);

    if (uri->rfind("usb://", 0) == 0) {
        request->road = "USB";
        context.requests->requestUSBStatus(*uri, resultCallback(request));
    } else {
        auto address = networkAddress(context, *uri);
        if (!address)
            return ReportEnd::Stopped;
        std::vector<std::string> warnings;
        auto snmp = filterSnmpSettings(*context.settings, warnings);
        for (const std::string &line : warnings)
            out.line(line);
        request->road = "网络";
        context.requests->requestNetworkStatus(
            *address, snmp, request->record.dynamicOID, model->first, resultCallback(request));
    }

    if (answered->waitFor(context.answerWait))
        return ReportEnd::Answered;
    out.line("ERROR: 异步操作超时（10秒），可能打印机无响应");
    out.line("ERROR: 请检查打印机连接状态和网络设置");
    return ReportEnd::TimedOut;
}

} // namespace commandtoqm
