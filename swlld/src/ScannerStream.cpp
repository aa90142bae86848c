#include "ScannerStream.h"

#include <new>

#include "CNetworkStream.h"
#include "CUSBStream.h"

namespace swlld {

std::unique_ptr<ITStream> NewScannerStream(LLDDeviceInfo *info, const ScannerConfig &config, CUSBStream **usb,
                                           int *found) {
    *usb = nullptr;
    *found = 0;
    if (config.stream)
        return config.stream();
    if (info->ConnectionType == LLD_CONNECTION_USB) {
        std::unique_ptr<CUSBStream> stream(new (std::nothrow) CUSBStream());
        if (!stream)
            return nullptr;
        *found = stream->GetUSBMfpDev(info);
        *usb = stream.get();
        return stream;
    }
    std::unique_ptr<CNetworkStream> stream(new (std::nothrow) CNetworkStream());
    if (stream && !config.networkPort.empty())
        stream->SetPortForTest(config.networkPort);
    return stream;
}

} // namespace swlld
