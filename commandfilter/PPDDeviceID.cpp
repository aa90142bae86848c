#include "commandfilter/PPDDeviceID.h"

// CUPS marks its PPD functions deprecated in favour of the destination API,
// which describes IPP printers and has no place for a queue's PPD keywords;
// a filter still gets its queue's PPD and reads it with them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

namespace commandtoqm {

PPDDeviceID readPPDDeviceID(const std::string &ppdPath)
{
    ppd_file_t *ppd = ppdOpenFile(ppdPath.c_str());
    if (ppd == nullptr)
        return {PPDDeviceID::NotOpened, {}};
    PPDDeviceID result;
    ppd_attr_t *attr = ppdFindAttr(ppd, "1284DeviceID", nullptr);
    if (attr != nullptr && attr->value != nullptr)
        result = {PPDDeviceID::Found, attr->value};
    ppdClose(ppd);
    return result;
}

} // namespace commandtoqm

#pragma GCC diagnostic pop
