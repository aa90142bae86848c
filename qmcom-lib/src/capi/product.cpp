// TL_LoadProductCfgFile: the product configuration.

#include "log/CFTrace.h"
#include "log/TLLogger.h"
#include "product/TLProductSet.h"
#include "qmcom.h"

QMCOMError TL_LoadProductCfgFile(const char *ProductCfg, const char *ModulePath)
{
    QMCOMError result = QM_Success;
    TLLoggerRef logger;
    CFTraceEnum trace(logger.get(), "TL_LoadProductCfgFile", &result);
    trace.call("ProductCfg: %s, ModulePath: %s", ProductCfg ? ProductCfg : "(null)",
               ModulePath ? ModulePath : "(null)");
    if (ProductCfg == nullptr)
        return result = QM_NullPointer;
    if (*ProductCfg == '\0')
        return result = QM_EmptyString;
    return result = TLProductSet::GetInstance().ParseProductJson(ProductCfg, ModulePath, true);
}
