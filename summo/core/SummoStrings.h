// Summo's localised texts, looked up by key in the table of the user's
// first preferred language (English when that language has no table or the
// table no such key).
#pragma once

#include <string>

namespace summo {

// The user's first preferred language from LANGUAGE, LC_ALL, LC_MESSAGES
// or LANG ("zh_CN.UTF-8" gives "zh-Hans", "ru_RU" "ru"); "en" when none.
std::string preferredLanguage();

// The text of `key` for `language`; empty for an unknown key.
std::string localizedString(const std::string &key, const std::string &language);
std::string localizedString(const std::string &key);

// The message key for a scan result (0 and a user cancel: empty).
std::string messageKeyForResult(int result, bool userCancel);

// Results of saving that are not scan results: a document that could not
// be written.
constexpr int kSaveFailed = -2;

} // namespace summo
