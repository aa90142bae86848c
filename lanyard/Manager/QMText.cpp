#include "lanyard/Manager/QMText.h"

#include "appkit/Bundle.h"
#include "appkit/QMLocalized.h"

namespace lanyard {

std::string text(std::string_view key)
{
    // A value no table holds tells "not in the tool's table" from a
    // translation that happens to equal its key.
    static constexpr std::string_view kAbsent = "\x01";
    std::string found = qm::Bundle::main().localizedString(key, kAbsent, "Lanyard");
    if (found == kAbsent)
        return qm::localized(key);
    return found;
}

} // namespace lanyard
