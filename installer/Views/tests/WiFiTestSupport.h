// Records and bytes shared by the Wi-Fi road's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"

namespace installer::test {

// A network printer record with its serial number and UUID.
inline std::shared_ptr<QMPrinter> netPrinter(const std::string &sn, const std::string &uuid)
{
    auto net = std::make_shared<qmc::QMCNetPrinter>();
    net->setSN(sn);
    auto p = std::make_shared<QMPrinter>();
    p->setM_net(net);
    p->setSN(sn);
    p->setUUID(uuid);
    return p;
}

} // namespace installer::test
