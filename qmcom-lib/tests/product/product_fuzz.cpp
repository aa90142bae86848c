// Fuzz entry for the product configuration reader: any text must load or be
// refused with a code, and every lookup afterwards must stay within its fields.
#include "product/TLProductSet.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.empty() || text.find('\0') != std::string::npos)
        return 0;
    // A text naming an existing file would be read as that file.
    if (text[0] != '{' && text[0] != '[' && text[0] != ' ')
        text = " " + text;
    TLProductSet &set = TLProductSet::GetInstance();
    QMCOMError rc = set.ParseProductJson(text.c_str(), "/m", true);
    if (rc != QM_Success && rc != QM_ParseJsonFailed && rc != QM_OutOfMemory)
        __builtin_trap();
    for (const char *name : {"a", "KP-3100DN", "", "orvane series"}) {
        std::string file = set.GetModuleFile(name);
        if (file.size() > 511)
            __builtin_trap();
        for (StatusType t = 0; t < 7; ++t) {
            if (set.GetStatusOID(name, t).size() > 128)
                __builtin_trap();
            set.GetStatusSize(name, t);
        }
    }
    set.IsSupportedPrinter(0x34FA, 0x3100);
    return 0;
}
