// The library's reader of the product configuration (product.cfg): supported
// USB vendor/product ids, the model module of each model, and per model and
// status type the SNMP OID and the expected status size.
#pragma once

#include "qmcom.h"

#include "base/CLock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CLogger;

// Product ids of one vendor, in file order (duplicates allowed).
using VEC_PID = std::vector<uint16_t>;
// Vendor id -> its product ids; null or empty accepts any product id.
using VIDPIDMap = std::map<uint16_t, std::unique_ptr<VEC_PID>>;

constexpr int kProductStatusTypes = 6;

struct TLProductStatus_st {
    uint32_t Size;
    char OID[129];
};

// One model entry; a zeroed QMCOM_Alloc block owned by the set.
struct TLProductCfg_st {
    char ModelName[129];
    char ModuleFile[512];
    TLProductStatus_st Status[kProductStatusTypes];
};

class TLProductSet {
public:
    virtual ~TLProductSet();

    static TLProductSet &GetInstance();

    // Loads configuration (a path, or the JSON text itself) with the model
    // modules in moduleFolder. Without force, does nothing once loaded.
    QMCOMError ParseProductJson(const char *configuration, const char *moduleFolder, bool force);

    // Module path of the first model whose key matches; empty when none.
    std::string GetModuleFile(const char *modelName);
    // OID of that status of the first matching model; empty when none or status > 5.
    std::string GetStatusOID(const char *modelName, StatusType status);
    // Expected size of that status; 0 when none or status > 5.
    uint32_t GetStatusSize(const char *modelName, StatusType status);
    bool IsSupportedPrinter(uint16_t vid, uint16_t pid);

    // Value of a 1..4-digit hex text ("0x" prefix and blanks allowed), or 0xFFFFFFFF.
    static uint32_t HexStrToUInt16(const char *text);
    // Rewrites name (at most 128 characters and a zero) into its comparison key.
    static void FilterModelName(char *name);

    // Plain names only ("9346", "a_b-c"): a series name becomes part of a path.
    static bool IsPlainSeriesName(const char *name);

private:
    TLProductSet() = default;
    TLProductSet(const TLProductSet &) = delete;
    TLProductSet &operator=(const TLProductSet &) = delete;

    const TLProductCfg_st *FindModel(const char *modelName) const;
    void ClearModels();

    CLock lock_; // recursive: IsSupportedPrinter loads under it
    VIDPIDMap vids_;
    std::vector<TLProductCfg_st *> models_;
};

// Built-in vendor table, used while the configuration names no vendor.
class TLDefVIDPIDSet {
public:
    virtual ~TLDefVIDPIDSet() = default;
    static TLDefVIDPIDSet &GetInstance();
    const VIDPIDMap &Table() const { return vids_; }

private:
    TLDefVIDPIDSet();
    VIDPIDMap vids_;
};
