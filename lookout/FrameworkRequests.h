// The status requests through the communication framework.
#pragma once

#include "lookout/LookoutServices.h"

namespace lookout {

class FrameworkRequests : public StatusRequests
{
public:
    void usbStatus(const std::string &uri, qmc::QMCInfoCallback callback) override;
    void networkStatus(const std::string &host, uint16_t authDataPort, const std::string &oid,
        const std::string &printerType, qmc::QMCInfoCallback callback) override;
    std::optional<qmc::Bytes> decode(const qmc::Bytes &raw, const std::string &printerType) override;
};

} // namespace lookout
