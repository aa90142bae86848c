// String tables (".strings" files in UTF-8 or UTF-16): any bytes are read
// whole or refused, within the reader's bounds.
#include "appkit/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    auto table = qm::parseStrings(std::string_view(reinterpret_cast<const char *>(data), size), &error);
    if (table) {
        size_t bytes = 0;
        for (const auto &[key, value] : *table)
            bytes += key.size() + value.size();
        // UTF-16 units become at most 3 bytes each (pairs: 4 for 2).
        if (bytes > size * 3 + 16)
            __builtin_trap();
    }
    return 0;
}
