// The Wi-Fi tool's texts: keys are the Chinese source texts, looked up in the
// tool's own table "Lanyard" of the chosen language, then in the kit's table.
#pragma once

#include <string>
#include <string_view>

namespace lanyard {

std::string text(std::string_view key);

} // namespace lanyard
