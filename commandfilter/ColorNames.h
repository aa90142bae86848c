// The four toner colour names in the language of the job: the built-in table
// and the rule that picks its row from a language value such as "de_DE.UTF-8"
// or "zh-Hant".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commandtoqm {

// Names of cyan, magenta, yellow and black, in that order.
struct ColorNames
{
    std::string language; // key of the table row they come from
    std::string cyan, magenta, yellow, black;
    bool operator==(const ColorNames &) const = default;
};

// The table's language keys in row order ("zh-Hans", "en", "ru", ...).
std::vector<std::string> colorNameLanguages();

// The row of `languageKey` exactly as the table holds it; nullopt for a key
// the table does not have.
std::optional<ColorNames> colorNamesForKey(std::string_view languageKey);

// The names for a language value: a value starting with "zh" in any case
// picks zh-Hans for "HANS" anywhere or an ending "CN" (case ignored), zh-Hant
// for "HANT" and every other zh value; other values pick the row whose key
// starts with the same two characters (case counts); values shorter than two
// characters and values matching no row get zh-Hans.
ColorNames colorNamesForLanguage(std::string_view value);

// Where the language of the names comes from.
struct LanguageChoice
{
    std::string value; // the value the names are chosen by
    std::vector<std::string> lines; // WARNING/ERROR lines for standard error
};

// APPLE_LANGUAGE when set, else LANG. Neither set: a warning and "zh-Hans".
// A value that is not UTF-8 or is blank: an error line and "en", the
// language that line announces.
LanguageChoice chooseLanguage(const std::optional<std::string> &appleLanguage, const std::optional<std::string> &lang);

} // namespace commandtoqm
