// One dynamically opened library (lazy binding), closed again on destruction.
#pragma once

#include "log/CLogHandle.h"
#include "qmcom.h"

class CLibrary : public CLogHandle {
public:
    CLibrary() = default;
    explicit CLibrary(CLogger *logger) : CLogHandle(this, logger) {}
    virtual ~CLibrary();
    CLibrary(const CLibrary &) = delete;
    CLibrary &operator=(const CLibrary &) = delete;

    // 0, or 73 (LoadModuleFailed) with the loader's error in the log.
    QMCOMError Load(const char *path);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    // 0 with fn bound; 74 when nothing is open; 53 with fn null when name is missing.
    template <typename F>
    QMCOMError GetFuncAddress(F &fn, const char *name)
    {
        void *address = nullptr;
        QMCOMError rc = GetSymbol(name, address);
        fn = reinterpret_cast<F>(address);
        return rc;
    }

private:
    QMCOMError GetSymbol(const char *name, void *&address);

    void *m_handle = nullptr;
};
