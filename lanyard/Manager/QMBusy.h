// Whether the printer may be configured now: no active job on a print queue
// of its model, and no scanner lock of the product held by another process.
// Both ask other processes (cupsd, the lock files): call them off the UI
// thread (busyCheck does).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"

namespace lanyard {

// The model name as queue names carry it: blanks removed, cut before the
// first "series" and after the last "Kelmar" (case ignored in the search);
// the manual page also removes every "-".
std::string reducedModel(const std::string &model, bool removeHyphens);

// True when a CUPS queue whose name contains the reduced model (case
// ignored) is processing or holds an active job (pending, held or printing).
bool isWorkingWithPrintType(const std::string &model, bool removeHyphens);

// True when every scaner_locker file of the list that exists can be locked
// now (it is released again at once); false when another process holds one.
// Paths are fixed paths, resolved under the root.
bool isScanAvaiable(const std::vector<qm::QMCFGModel> &list);

// Runs the tests on the global queue and answers busy or not on the main
// queue. `withScanners` adds the scanner-lock test (the network list page).
void busyCheck(const std::string &model, bool removeHyphens, bool withScanners, std::function<void(bool busy)> done);

} // namespace lanyard
