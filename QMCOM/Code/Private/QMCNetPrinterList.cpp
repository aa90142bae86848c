#include "QMCOM/Code/Private/QMCNetPrinterList.h"

#include <algorithm>
#include <tuple>

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace qmc {

namespace {

// Copies an SLP fact into the Bonjour printer when Bonjour left it empty.
template <class Get, class Set> void fillGap(QMCNetPrinter &bonjour, const QMCNetPrinter &slp, Get get, Set set)
{
    const std::string theirs = (slp.*get)();
    if (!_isSafe((bonjour.*get)()) && _isSafe(theirs))
        (bonjour.*set)(theirs);
}

} // namespace

std::vector<std::shared_ptr<QMCNetPrinter>> handleNewDeviceListFromBonjour(
    const QMCNetPrinterDictionary &bonjour, const QMCNetPrinterDictionary &slp)
{
    std::vector<std::shared_ptr<QMCNetPrinter>> list;
    for (const auto &[address, slpPrinter] : slp) {
        auto found = bonjour.find(address);
        if (found == bonjour.end()) {
            list.push_back(slpPrinter);
            continue;
        }
        QMCNetPrinter &printer = *found->second;
        fillGap(printer, *slpPrinter, &QMCNetPrinter::IEEE_1284_Device_ID, &QMCNetPrinter::setIEEE_1284_Device_ID);
        fillGap(printer, *slpPrinter, &QMCNetPrinter::MAC, &QMCNetPrinter::setMAC);
        fillGap(printer, *slpPrinter, &QMCNetPrinter::SN, &QMCNetPrinter::setSN);
        fillGap(printer, *slpPrinter, &QMCNetPrinter::snmp_ver, &QMCNetPrinter::setSnmp_ver);
        auto theirs = slpPrinter->SLPInfo();
        auto ours = printer.SLPInfo();
        if (theirs && (!ours || ours->attr() != theirs->attr()))
            printer.setSLPInfo(theirs);
    }
    for (const auto &[address, printer] : bonjour)
        list.push_back(printer);
    return list;
}

std::vector<QMCNetPrinterFacts> factsOf(const std::vector<std::shared_ptr<QMCNetPrinter>> &printers)
{
    std::vector<QMCNetPrinterFacts> all;
    all.reserve(printers.size());
    for (const auto &p : printers) {
        QMCNetPrinterFacts f {p->printerType(), p->IP(), p->SN(), p->URI(), p->UUID(), p->MAC(), p->hostName(),
            p->deviceName(), p->snmp_ver(), std::nullopt, std::nullopt};
        if (auto mdns = p->mDNSInfo())
            f.mDNSInfo = QMCNetPrinterFacts::MDNS {
                mdns->name(), mdns->type(), mdns->domain(), mdns->hostName(), mdns->TXTRecordData()};
        if (auto slp = p->SLPInfo())
            f.SLPAttr = slp->attr();
        all.push_back(std::move(f));
    }
    return all;
}

bool isNeedUpdateWithNew(const std::vector<QMCNetPrinterFacts> &now, const std::vector<QMCNetPrinterFacts> &before)
{
    if (now.size() != before.size())
        return true;
    // Pair the printers by address: one that moved has no counterpart.
    auto byAddress = [](std::vector<QMCNetPrinterFacts> list) {
        std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.IP < b.IP; });
        return list;
    };
    const auto a = byAddress(now);
    const auto b = byAddress(before);
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return true;
    return false;
}

} // namespace qmc
