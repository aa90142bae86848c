// The QMCOM_ family and TL_SetLogFile.

#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "qmcom.h"
#include "util/QMFunc.h"

#include <cstdarg>
#include <cstdlib>
#include <new>

extern "C" {

const char* QMCOM_GetVersion(void) { return "3.0.3.16"; }

const char* QMCOM_GetErrorStr(QMCOMError code) { return QMFunc::GetErrorStr(code); }

void* QMCOM_Alloc(int size)
{
    // A negative size is refused instead of becoming a huge unsigned request.
    if (size < 0) return nullptr;
    return calloc(static_cast<size_t>(size), 1);
}

void QMCOM_Free(void* block) { free(block); }

CLogger* QMCOM_LOG_Create(const char* path, long levelMask, int truncate)
{
    CLogger* logger = new (std::nothrow) CLogger();
    if (!logger) return nullptr;
    if (!logger->Create(path, levelMask, truncate != 0)) {
        delete logger;
        return nullptr;
    }
    logger->AddRef();
    return logger;
}

QMCOMError QMCOM_LOG_Close(CLogger* logger)
{
    if (!logger) return QM_InvalidHandle;
    logger->Close();
    logger->Release();
    return QM_Success;
}

QMCOMError QMCOM_LOG_Print(CLogger* logger, long level, const char* format, ...)
{
    if (!logger) return QM_InvalidHandle;
    if (!format) return QM_NullPointer;
    va_list args;
    va_start(args, format);
    QMCOMError r = logger->PrintARG(level, nullptr, format, args);
    va_end(args);
    return r;
}

uint32_t TL_SetLogFile(const char* path, long levelMask, int truncate)
{
    return TLLogger::GetInstance().Create(path, levelMask, truncate != 0) ? 1u : 0u;
}

}  // extern "C"
