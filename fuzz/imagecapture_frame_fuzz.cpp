// Frames from an image capture host: cut out of the stream in chunks of any
// size, and each request served by the module's own callback table through
// the in-process host, with a scanner opened (handle 0x1000) at the start of
// each input. Nothing read from the host may crash the reader, the
// dispatcher or the module.
#include <cstdlib>
#include <string>

#include "CallbackTable.h"
#include "platform/imagecapture/HostBackend.h"
#include "platform/imagecapture/Wire.h"
#include "platform/imagecapture/testing/FakeHost.h"

namespace {

using namespace ica;

// The module's table without the network open: its addresses would come
// from the input, and nothing here may reach another host.
ICD_ScannerCallbackFunctions ModuleTable() {
    setenv("KELMAR_ICA_RESOURCES", KELMAR_ICA_RESOURCE_DIR, 1);
    // A USB bus that is not there: opens make the object of an unknown
    // model, and no real device is ever touched.
    setenv("KELMAR_USB_SIM", KELMAR_ICA_RESOURCE_DIR "/no-usb-bus", 1);
    foxglove::installCallbackTable();
    ICD_ScannerCallbackFunctions t = gICDScannerCallbackFunctions;
    t.scannerOpenTCPIPDevice = nullptr;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ICD_ScannerCallbackFunctions table = ModuleTable();
    {
        testing::FakeHost host(&table);
        host.request({{"slot", 0}, {"location", 0x1100000}});
        wire::FrameReader reader;
        // Chunk sizes come from the first byte, so splits move with the input.
        const size_t chunk = size ? 1 + data[0] % 61 : 1;
        for (size_t at = 0; at < size; at += chunk) {
            reader.feed(data + at, std::min(chunk, size - at));
            wire::Frame f;
            while (reader.next(f) == wire::FrameReader::Status::Frame)
                if (f.kind == wire::Kind::Request)
                    (void)wire::encode({wire::Kind::Reply, f.id, host.request(f.body)});
        }
    }
    // Every device the input opened goes; the next input starts afresh.
    foxglove::releaseRegistry();
    foxglove::installCallbackTable();
    return 0;
}
