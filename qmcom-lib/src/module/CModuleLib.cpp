#include "module/CModuleLib.h"

#include "product/TLProductSet.h"
#include "util/QMFunc.h"

#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <cstring>
#include <new>

namespace {

// Entry points of every module file bound so far. A module, once opened, stays
// mapped until the process ends (CLibrary keeps it), so its bindings stay valid
// and later users need neither the loader nor symbol lookups.
struct Binding {
    module_get_printer_info_size_fn getPrinterInfoSize;
    module_parse_information_fn parseInformation;
    module_get_acl_cmd_id_fn getAclCmdId;
    module_parse_acl_info_fn parseAclInfo;
    module_parse_information_ex_fn parseInformationEx;
    module_mem_free_fn memFree;
};
std::mutex g_bindingsLock;
std::map<std::string, Binding> g_bindings;

}  // namespace

QMCOMError CModuleLib::Load(const char *path)
{
    std::lock_guard<std::mutex> guard(g_bindingsLock);
    auto known = g_bindings.find(path ? path : "");
    if (known != g_bindings.end()) {
        const Binding &b = known->second;
        module_get_printer_info_size = b.getPrinterInfoSize;
        module_parse_information = b.parseInformation;
        module_get_acl_cmd_id = b.getAclCmdId;
        module_parse_acl_info = b.parseAclInfo;
        module_parse_information_ex = b.parseInformationEx;
        module_mem_free = b.memFree;
        return QM_Success;
    }
    QMCOMError rc = m_library.Load(path);
    if (rc != QM_Success)
        return rc;
    // A missing entry point only leaves a warning; each user tests what it needs.
    m_library.GetFuncAddress(module_get_printer_info_size, "module_get_printer_info_size");
    m_library.GetFuncAddress(module_parse_information, "module_parse_information");
    m_library.GetFuncAddress(module_get_acl_cmd_id, "module_get_acl_cmd_id");
    m_library.GetFuncAddress(module_parse_acl_info, "module_parse_acl_info");
    m_library.GetFuncAddress(module_parse_information_ex, "module_parse_information_ex");
    m_library.GetFuncAddress(module_mem_free, "module_mem_free");
    g_bindings[path] = {module_get_printer_info_size, module_parse_information,    module_get_acl_cmd_id,
                        module_parse_acl_info,        module_parse_information_ex, module_mem_free};
    return QM_Success;
}

void CModuleLib::Unload()
{
    module_get_printer_info_size = nullptr;
    module_parse_information = nullptr;
    module_get_acl_cmd_id = nullptr;
    module_parse_acl_info = nullptr;
    module_parse_information_ex = nullptr;
    module_mem_free = nullptr;
    m_library.Unload();
}

QMCOMError TL_ParseStatusInfo(CModuleLib *module, StatusType status, StatusParseFormat format, uint32_t size,
                              const char *blob, uint32_t *pOutSize, char **ppOut)
{
    if (module == nullptr)
        return QM_Failure;
    if (blob == nullptr || pOutSize == nullptr || ppOut == nullptr)
        return QM_NullPointer;
    *pOutSize = 0;
    *ppOut = nullptr;

    const PRINTER_INFO_TYPE kind = QMFunc::StatusTypeConvToInfoType(status);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(const_cast<char *>(blob));

    // module_parse_information copies a fixed number of bytes and takes no
    // length: a shorter blob must never reach it, whatever the caller checked.
    const bool withLength = module->module_parse_information_ex != nullptr;
    if (!withLength && format == StatusParseFormat_Json) {
        if (module->module_get_printer_info_size == nullptr)
            return QM_FuncNotExist;
        int expected = module->module_get_printer_info_size(kind);
        if (expected > 0 && size < static_cast<uint32_t>(expected))
            return QM_InconsistentStatusSize;
    }

    char *text = nullptr;
    uint32_t textSize = 0;
    if (withLength) {
        if (module->module_parse_information_ex(kind, size, bytes, format, &textSize, &text) != 0 ||
            (text == nullptr && textSize != 0)) {
            if (text != nullptr && module->module_mem_free != nullptr)
                module->module_mem_free(text);
            return QM_ParseStatusDataError;
        }
    } else if (format == StatusParseFormat_Json) {
        if (module->module_parse_information == nullptr)
            return QM_FuncNotExist;
        if (module->module_parse_information(kind, bytes, &text, nullptr) != 0 || text == nullptr) {
            if (text != nullptr && module->module_mem_free != nullptr)
                module->module_mem_free(text);
            return QM_ParseStatusDataError;
        }
        textSize = static_cast<uint32_t>(std::strlen(text));
    }

    QMCOMError rc = QM_Success;
    char *out = nullptr;
    if (textSize < static_cast<uint32_t>(INT_MAX))
        out = static_cast<char *>(QMCOM_Alloc(static_cast<int>(textSize) + 1));
    if (out == nullptr) {
        rc = QM_OutOfMemory;
    } else {
        if (textSize != 0)
            std::memcpy(out, text, textSize);
        *pOutSize = textSize;
        *ppOut = out;
    }
    // The module's own block goes back to it once copied.
    if (text != nullptr && module->module_mem_free != nullptr)
        module->module_mem_free(text);
    return rc;
}

QMCOMError TL_BindModelModule(CLogger *logger, const char *modelName, bool loadConfiguration, CModuleLib *&module)
{
    module = nullptr;
    TLProductSet &products = TLProductSet::GetInstance();
    if (loadConfiguration) {
        QMCOMError rc = products.ParseProductJson(nullptr, nullptr, false);
        if (rc != QM_Success)
            return rc;
    }
    std::string file = products.GetModuleFile(modelName);
    if (file.empty())
        return QM_UnknownModel;
    CModuleLib *bound = new (std::nothrow) CModuleLib(logger);
    if (bound == nullptr)
        return QM_OutOfMemory;
    QMCOMError rc = bound->Load(file.c_str());
    if (rc != QM_Success) {
        delete bound;
        return rc;
    }
    module = bound;
    return QM_Success;
}
