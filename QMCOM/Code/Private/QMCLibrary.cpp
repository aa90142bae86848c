#include "QMCOM/Code/Private/QMCLibrary.h"

#include "qmcom.h"

namespace qmc {

namespace {

class RealQMCLibrary final : public QMCLibrary
{
public:
    std::string getVersion() override
    {
        const char *version = QMCOM_GetVersion();
        return version ? version : "";
    }
    const char *getErrorStr(uint32_t code) override { return QMCOM_GetErrorStr(code); }
    uint32_t setLogFile(const char *path, long levelMask, int truncate) override
    {
        return TL_SetLogFile(path, levelMask, truncate);
    }
    uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) override
    {
        return TL_LoadProductCfgFile(productCfg, modulePath);
    }
};

} // namespace

std::shared_ptr<QMCLibrary> makeRealQMCLibrary() { return std::make_shared<RealQMCLibrary>(); }

} // namespace qmc
