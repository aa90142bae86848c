// A model module without ACL entry points.
#include "../../../src/common/module_api.h"

extern "C" __attribute__((visibility("default"))) int module_get_printer_info_size(PRINTER_INFO_TYPE) { return 0; }
