#include "module/CLibrary.h"

#include "log/CFTrace.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Model modules are opened for every decoded status request. The first open of a
// path takes one more reference that is never dropped, so that later opens find the
// module (and what it links) mapped already instead of loading it from disk again.
void KeepMapped(const char *path)
{
    static std::mutex lock;
    static auto *kept = new std::set<std::string>();
    std::lock_guard<std::mutex> guard(lock);
    if (!kept->insert(path).second) return;
    if (dlopen(path, RTLD_LAZY | RTLD_LOCAL) == nullptr) kept->erase(path);
}

}  // namespace

CLibrary::~CLibrary()
{
    Unload();
}

QMCOMError CLibrary::Load(const char *path)
{
    CFTrace trace(m_owner, m_logger, "CLibrary", "Load");
    if (path == nullptr || *path == '\0') {
        trace.error("dlopen", "Library: %s, SysError: %s", path ? path : "(null)", "empty path");
        return QM_LoadModuleFailed;
    }
    // The file must be there and readable before the loader is asked.
    if (access(path, R_OK) != 0) {
        trace.error("dlopen", "Library: %s, SysError: %s", path, std::strerror(errno));
        return QM_LoadModuleFailed;
    }
    void *handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        trace.error("dlopen", "Library: %s, SysError: %s", path, why ? why : "unknown");
        return QM_LoadModuleFailed;
    }
    KeepMapped(path);
    Unload();
    m_handle = handle;
    return QM_Success;
}

void CLibrary::Unload()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

QMCOMError CLibrary::GetSymbol(const char *name, void *&address)
{
    address = nullptr;
    if (m_handle == nullptr)
        return QM_ModuleNotFound;
    dlerror();
    address = dlsym(m_handle, name);
    if (address == nullptr) {
        const char *why = dlerror();
        CFTrace trace(m_owner, m_logger, "CLibrary", "GetFuncAddress");
        trace.warning("dlsym", "Function: %s, SysError: %s", name, why ? why : "symbol is null");
        return QM_FuncNotExist;
    }
    return QM_Success;
}
