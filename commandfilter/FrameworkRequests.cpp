#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "commandfilter/PrinterRequests.h"

namespace commandtoqm {

void FrameworkRequests::setUpFramework(const FilterPaths &paths)
{
    qmc::QMCServer &server = qmc::QMCServer::shared();
    server.setLogLevel(255);
    server.setCfgPath(paths.productCfg);
    server.setModulePath(paths.moduleFolder);
    server.setLogFilePath(paths.logFile);
}

void FrameworkRequests::requestUSBStatus(const std::string &uri, qmc::QMCInfoCallback callback)
{
    qmc::QMCUSBPrinter::initWithURI(uri)->IOKit_getPrinterInfoWithInfoType(qmc::QMCInfoTypeDynamic, std::move(callback));
}

void FrameworkRequests::requestNetworkStatus(const std::string &address, const std::shared_ptr<qmc::QMCSNMP> &snmp,
    const std::string &OID, const std::string &model, qmc::QMCInfoCallback callback)
{
    qmc::QMCNetPrinter::getPrinterInfoWithHostNameOrIP(
        address, snmp, OID, qmc::QMCInfoTypeDynamic, model, std::move(callback));
}

} // namespace commandtoqm
