// The PPD of a command-filter queue for tests.
#pragma once

#include <string>

#include "TempDir.h"

namespace commandtoqm::test {

// A queue's PPD made from resources/ppd/command-filter-queue.ppd.in; "-" as
// the device id leaves the *1284DeviceID line out.
inline std::string ppdText(const std::string &deviceID)
{
    std::string text = qmc::test::readFile(KELMAR_QUEUE_PPD);
    auto replaceAll = [&text](const std::string &from, const std::string &to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replaceAll("@MODEL@", "KP-3100DN");
    if (deviceID == "-")
        replaceAll("*1284DeviceID: \"@DEVICE_ID@\"\n", "");
    else
        replaceAll("@DEVICE_ID@", deviceID);
    return text;
}

} // namespace commandtoqm::test
