// Stand-in model module for ACL tests: a command id per kind (none for kind 99),
// and a reply decoder that answers "kind=<k> data=<first four bytes in hex>".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../../src/common/module_api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT unsigned short module_get_acl_cmd_id(PRINTER_ACL_CMD_TYPE kind)
{
    return kind == 99 ? 0 : static_cast<unsigned short>(0xA000 + kind);
}

EXPORT int module_parse_acl_info(PRINTER_ACL_CMD_TYPE kind, unsigned char* data, char** block, int* blockSize)
{
    if (kind == 12) return 7;  // this kind's replies never decode
    char* text = static_cast<char*>(std::malloc(64));
    if (!text) return 1;
    int n = std::snprintf(text, 64, "kind=%u data=%02x%02x%02x%02x", kind, data[0], data[1], data[2], data[3]);
    *block = text;
    *blockSize = n;
    return 0;
}

EXPORT void module_mem_free(void* block) { std::free(block); }

EXPORT int module_get_printer_info_size(PRINTER_INFO_TYPE) { return 0; }
