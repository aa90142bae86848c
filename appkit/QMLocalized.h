// The applications' localisation convention: Chinese source texts are keys of
// the main bundle's "Localizable" table, and "%Text%" marks an inserted value.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm {

// The text for key in the language the application chose (Bundle::main()),
// the key itself when untranslated; every "%Text%" becomes "%@".
std::string localized(std::string_view key);

// Fills each "%@" of format with the next argument, in order; a "%@" without
// an argument left becomes empty text (never reads past the list), "%%"
// becomes "%". Other characters are copied as they are.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace qm
