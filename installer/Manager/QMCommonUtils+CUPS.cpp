// The installed CUPS queues and whether one of a model is printing.
#include "installer/Manager/IPP_private.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMText.h"

namespace installer {

QueueList QMCommonUtils::qm_fetchAllInstalledPrinters()
{
    auto queues = IPP_private::getPrinters({"printer-name", "printer-state", "printer-make-and-model", "printer-info"});
    qmLog().info("qm_fetchAllInstalledPrinters count:{}", queues ? queues->size() : 0);
    return queues.value_or(QueueList {});
}

bool QMCommonUtils::qm_isPrinterWorkingBy(const std::string &model)
{
    return qm_isPrinterWorkingBy(model, qm_fetchAllInstalledPrinters());
}

bool QMCommonUtils::qm_isPrinterWorkingBy(const std::string &model, const QueueList &queues)
{
    for (const auto &queue : queues) {
        auto name = queue.find("printer-name");
        auto state = queue.find("printer-state");
        if (name != queue.end() && state != queue.end() && containsIgnoringCase(name->second, model)
            && state->second == "4") {
            qmLog().info("qm_isPrinterWorkingBy:{} -> {} is processing", model, name->second);
            return true;
        }
    }
    return false;
}

} // namespace installer
