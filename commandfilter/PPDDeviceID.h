// The IEEE 1284 device id that a queue's PPD declares (*1284DeviceID).
#pragma once

#include <string>

namespace commandtoqm {

struct PPDDeviceID
{
    enum Status { Found, NotOpened, Missing };
    Status status = Missing;
    std::string value; // the attribute's value when Found
};

// Opens the PPD with CUPS's PPD reader and takes its 1284DeviceID
// attribute; Missing also for an attribute without a value.
PPDDeviceID readPPDDeviceID(const std::string &ppdPath);

} // namespace commandtoqm
