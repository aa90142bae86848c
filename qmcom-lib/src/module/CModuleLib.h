// A model status module opened for one use, with its six entry points bound
// (null where the module lacks one). Destruction closes the module.
#pragma once

#include "module/CLibrary.h"
#include "qmcom.h"

#include "../../../src/common/module_api.h"

class CModuleLib {
public:
    explicit CModuleLib(CLogger *logger) : m_library(logger) {}
    virtual ~CModuleLib() { Unload(); }
    CModuleLib(const CModuleLib &) = delete;
    CModuleLib &operator=(const CModuleLib &) = delete;

    // 0 once the file is open, whichever entry points were found; else 73.
    QMCOMError Load(const char *path);
    // Closes the module; the entry points are null afterwards.
    void Unload();

    module_get_printer_info_size_fn module_get_printer_info_size = nullptr;
    module_parse_information_fn module_parse_information = nullptr;
    module_get_acl_cmd_id_fn module_get_acl_cmd_id = nullptr;
    module_parse_acl_info_fn module_parse_acl_info = nullptr;
    module_parse_information_ex_fn module_parse_information_ex = nullptr;
    module_mem_free_fn module_mem_free = nullptr;

private:
    CLibrary m_library;
};

/*
 * Binding sequence of the top-layer users: with loadConfiguration, makes sure
 * the product configuration is loaded (its error is returned); finds the
 * model's module file (none: 48 UnknownModel) and opens it (5, or the load's
 * error). On success module is a new object that the caller deletes.
 */
QMCOMError TL_BindModelModule(CLogger *logger, const char *modelName, bool loadConfiguration, CModuleLib *&module);

/*
 * Decodes a status blob through the module into format. On success *ppOut is a
 * QMCOM_Alloc block of *pOutSize + 1 bytes (zero-terminated) that the caller
 * frees with QMCOM_Free. A blob shorter than the module's size for its kind is
 * refused with 13 (InconsistentStatusSize) before the module sees it.
 */
QMCOMError TL_ParseStatusInfo(CModuleLib *module, StatusType status, StatusParseFormat format, uint32_t size,
                              const char *blob, uint32_t *pOutSize, char **ppOut);
