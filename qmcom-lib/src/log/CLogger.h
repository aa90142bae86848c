// One text line per event into a file or standard output, filtered by a level mask.
#pragma once

#include "base/CLock.h"
#include "base/CSmartPtr.h"
#include "qmcom.h"

#include <cstdarg>
#include <cstdio>

enum QMLogLevel : long {
    QMLOG_ERROR = 1,
    QMLOG_WARNING = 2,
    QMLOG_INFO = 4,
    QMLOG_DEBUG = 8,
};

class CLogger : public CSmartPtr {
public:
    CLogger() : CSmartPtr(true) {}
    ~CLogger() override;

    // "stdout" (any case) or a file opened "wb"/"ab". A null or empty path changes
    // nothing and tells whether a stream is already open.
    bool Create(const char* path, long mask, bool truncate);
    // True when every bit of level is in the mask (0 always is).
    bool IsSupportLevel(long level) const { return (level & ~m_mask) == 0; }
    // 37 (NotSupported) when level has a bit outside the mask, else writes one line and gives 0.
    QMCOMError PrintARG(long level, const char* prefix, const char* format, va_list args);
    QMCOMError Print(long level, const char* prefix, const char* format, ...) QMCOM_PRINTF(4, 5);
    void Close();

    long Mask() const { return m_mask; }

    // The word of the lowest known bit of level, or null.
    static const char* LevelWord(long level);

private:
    FILE* m_stream = nullptr;
    long m_mask = 0;
    CLock m_lock;
};
