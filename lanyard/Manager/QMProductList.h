// The model entries of product.cfg as the Wi-Fi tool reads them, and the
// tests that decide which USB printers it lists.
#pragma once

#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"

namespace lanyard {

// The entries of the file's "printer_info" list in file order; empty when
// the file is missing, does not parse or has no such list.
std::vector<qm::QMCFGModel> loadProductList(const std::string &cfgPath);

// The model tests over a product list. With an empty list each answers yes
// (so every printer of the vendor passes, and takes the old 0xFF84 framing);
// entries with a blank device_name are skipped, a blank model matches nothing.
bool isVaildFile(const std::vector<qm::QMCFGModel> &list, const std::string &model);
bool isWifiPrinter(const std::vector<qm::QMCFGModel> &list, const std::string &model);
bool oldAclPrinter(const std::vector<qm::QMCFGModel> &list, const std::string &model);

} // namespace lanyard
