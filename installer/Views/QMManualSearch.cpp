#include "installer/Views/QMManualSearch.h"

#include <algorithm>
#include <map>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMText.h"
#include "installer/Views/QMViewsSupport.h"

namespace installer::views {

std::string searchAddress(const std::string &text, uint64_t type)
{
    if (type == kSearchHostName && text.find('.') == std::string::npos)
        return text + ".local";
    return text;
}

std::optional<std::string> modelFromDeviceId(const std::vector<uint8_t> &answer)
{
    std::string text(answer.begin(), answer.end());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (!utf8CodePoints(text) || text.find("MFG:Kelmar") == std::string::npos)
        return std::nullopt;
    const auto mdl = text.rfind("MDL:");
    const std::size_t start = mdl == std::string::npos ? 0 : mdl + 4;
    const auto end = text.find(';', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string notFoundText(const std::string &text, uint64_t type)
{
    const char *key = type == kSearchIPv4 ? "未搜索到可用的ip为%Text%的打印机，请确认后重试。"
                                          : "未搜索到可用的主机名为%Text%的打印机，请确认后重试。";
    return tr_(key, text).toStdString();
}

QMPrinterList foldByDestination(const QMPrinterList &printers)
{
    if (printers.size() < 2)
        return printers;
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < printers.size(); ++i)
        last[printers[i]->destination()] = i;
    QMPrinterList folded;
    for (std::size_t i = 0; i < printers.size(); ++i)
        if (last[printers[i]->destination()] == i)
            folded.push_back(printers[i]);
    return folded;
}

void queryDeviceId(const std::string &address, DeviceIdAnswer answer)
{
    qmc::QMCNetPrinter::getPrinterInfoWithHostNameOrIP(address, kAuthDataPort, std::nullopt, kDeviceIdOID, 0, "",
        [address, answer = std::move(answer)](
            const std::vector<uint8_t> &data, uint64_t, const std::optional<qmc::QMCError> &error) {
            if (error) {
                qmLog().info("device id of {}: {}", address, error->description());
                return answer(std::nullopt);
            }
            answer(data);
        });
}

} // namespace installer::views
