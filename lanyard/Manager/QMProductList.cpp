#include "lanyard/Manager/QMProductList.h"

#include <algorithm>
#include <cctype>

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace lanyard {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The first entry whose cut device_name equals the cut model.
const qm::QMCFGModel *exactEntry(const std::vector<qm::QMCFGModel> &list, const std::string &model)
{
    const std::string cut = qmc::qmc_extractPrinterType(model);
    for (const auto &entry : list) {
        if (!qmc::_isSafe(entry.device_name))
            continue;
        if (qmc::qmc_extractPrinterType(entry.device_name) == cut)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::vector<qm::QMCFGModel> loadProductList(const std::string &cfgPath)
{
    std::vector<qm::QMCFGModel> list;
    auto text = qm::QMProductConfig::readFile(cfgPath);
    if (!text)
        return list;
    auto json = qm::QMProductConfig::parseJSON(*text, cfgPath);
    if (!json || !json->is_object())
        return list;
    auto info = json->find("printer_info");
    if (info == json->end() || !info->is_array())
        return list;
    for (const auto &entry : *info)
        list.push_back(qm::QMCFGModel::fromJson(entry));
    return list;
}

bool isVaildFile(const std::vector<qm::QMCFGModel> &list, const std::string &model)
{
    if (list.empty())
        return true;
    if (!qmc::_isSafe(model))
        return false;
    const std::string m = lower(model);
    for (const auto &entry : list) {
        if (!qmc::_isSafe(entry.device_name))
            continue;
        const std::string d = lower(entry.device_name);
        if (d.find(m) != std::string::npos || m.find(d) != std::string::npos)
            return true;
    }
    return false;
}

bool isWifiPrinter(const std::vector<qm::QMCFGModel> &list, const std::string &model)
{
    if (list.empty())
        return true;
    if (!qmc::_isSafe(model))
        return false;
    const auto *entry = exactEntry(list, model);
    return entry && entry->supportWifi != 0;
}

bool oldAclPrinter(const std::vector<qm::QMCFGModel> &list, const std::string &model)
{
    if (list.empty())
        return true;
    if (!qmc::_isSafe(model))
        return false;
    const auto *entry = exactEntry(list, model);
    return entry && entry->isOldACL != 0;
}

} // namespace lanyard
