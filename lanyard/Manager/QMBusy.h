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

// The answer of the busy tests. `printSystemError`: CUPS could not be asked
// (no server, a refused request); the printer is not configured then, since
// a job may be printing, and the user is told why.
enum class Busy { idle, busy, printSystemError };

// Busy when a CUPS queue whose name contains the reduced model (case
// ignored) is processing or holds an active job (pending, held or printing).
Busy isWorkingWithPrintType(const std::string &model, bool removeHyphens);

// True unless another process holds the scaner_locker file of an entry of
// the list (the lock probe; a file that is missing or unreadable is free).
// Paths are fixed paths, resolved under the root.
bool isScanAvaiable(const std::vector<qm::QMCFGModel> &list);

// Runs the tests on the global queue and answers on the main queue.
// `withScanners` adds the scanner-lock test (the network list page).
void busyCheck(const std::string &model, bool removeHyphens, bool withScanners, std::function<void(Busy)> done);

// What the user is told when the print system could not be asked.
inline constexpr const char *kPrintSystemErrorText = "无法查询打印系统（CUPS）的状态，请确认打印服务正在运行后重试。";

} // namespace lanyard
