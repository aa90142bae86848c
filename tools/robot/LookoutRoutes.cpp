// The status monitor's route: it shows no window until a printer has
// something to say; once its status window shows a message the route ends,
// and with it the monitor.
#include "Routes.h"
#include "Ui.h"

namespace robot {

Route lookoutStatus(const Params &)
{
    Route r;
    r.step("status window", [] {
         QWidget *shown = page("lookout::QMShowView");
         return shown && !texts(shown).isEmpty() ? shown : nullptr;
     }).limitSeconds = 120;
    return r;
}

} // namespace robot
