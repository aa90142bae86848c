#include "lookout/QMMessageModel.h"

namespace lookout {

std::string QMMessageModel::description() const
{
    return "<QMMessageModel printerName=" + printerName + " icon=" + printerIconPath + " title=" + errorTitle
        + " help=" + errorHelpMessage + " gif=" + errorAnimatesPath + " C=" + std::to_string(cyan)
        + " M=" + std::to_string(magenta) + " Y=" + std::to_string(yellow) + " K=" + std::to_string(black) + ">";
}

} // namespace lookout
