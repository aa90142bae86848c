// The command filter's readers of outside text: a PPD's 1284 device id, a
// product.cfg, the printer's dynamic status (JSON through the framework) and
// a Bonjour service name. Byte 0 picks the reader.
#include "commandfilter/DeviceID.h"
#include "commandfilter/MarkerLines.h"
#include "commandfilter/ModelRecord.h"
#include "commandfilter/PrinterAddress.h"
#include "testenv/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kelmar::fuzz::Input in(data, size);
    const uint8_t road = in.take<uint8_t>() % 4;
    const std::string text = in.text(in.left());
    switch (road) {
    case 0:
        (void)commandtoqm::modelFromDeviceID(text);
        break;
    case 1:
        (void)commandtoqm::modelRecordFromText(text, "KP-3100DN", "1.3.6.1.4.1.99999.10.4.2");
        break;
    case 2: {
        auto lines = commandtoqm::markerLines(
            text, commandtoqm::ModelRecord {"CMYK", "1.1"}, *commandtoqm::colorNamesForKey("en"));
        if (lines && lines->size() != 6)
            __builtin_trap();
        break;
    }
    default:
        (void)commandtoqm::hostNameFromServiceName(text);
        (void)commandtoqm::isIPv6Host(text);
        break;
    }
    return 0;
}
