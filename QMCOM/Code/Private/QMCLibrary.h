// The framework's one door to libqmcom. Framework code calls the library
// only through this interface, so tests can script its answers; the real
// implementation forwards to the C functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qmc {

class QMCLibrary
{
public:
    virtual ~QMCLibrary() = default;

    // QMCOM_GetVersion.
    virtual std::string getVersion() = 0;
    // QMCOM_GetErrorStr: the code's name, or null for a code without one.
    virtual const char *getErrorStr(uint32_t code) = 0;
    // TL_SetLogFile: 1 done, 0 failed.
    virtual uint32_t setLogFile(const char *path, long levelMask, int truncate) = 0;
    // TL_LoadProductCfgFile: the library's result code.
    virtual uint32_t loadProductCfgFile(const char *productCfg, const char *modulePath) = 0;
};

// The implementation calling libqmcom.
std::shared_ptr<QMCLibrary> makeRealQMCLibrary();

} // namespace qmc
