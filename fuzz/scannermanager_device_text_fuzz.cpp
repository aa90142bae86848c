// Device URIs and device ids as applications pass them on (command lines,
// Bonjour entries): parsed into fixed buffers without reading or writing
// past them.
#include <cstring>
#include <string>

#include "scannermanager/ScannerManager.h"
#include "scannermanager/common/DeviceUri.h"
#include "scannermanager/common/TCPInterface.h"

using namespace scannermanager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string uri = text.c_str(); // up to the first NUL, as a C caller hands it
    uint32_t a = 0, b = 0, c = 0;
    char host[kHostBufferSize] = {};
    parseDeviceUri(uri.c_str(), &a, &b, &c, host);
    if (host[kHostBufferSize - 1] != '\0')
        __builtin_trap();
    char field[32];
    for (const char *key : {"LID:", "MDL:"})
        if (getDeviceIdField(field, sizeof field, uri.c_str(), key) == 0 && std::strlen(field) >= sizeof field)
            __builtin_trap();
    CommInterfaceFactory::interfaceForUri(uri);
    return 0;
}
