// The application's resource bundle and its language switch: once the
// application names a language, every string lookup is answered from
// <resources>/<code>.lproj, with no fall-back to another language.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/StringsTable.h"

namespace qm {

class Bundle
{
public:
    // The application's bundle. Its resource folder is, until the application
    // sets another, "resources" beside the executable, else the installed
    // "../share/kelmar/resources", else "../resources".
    static Bundle &main();

    explicit Bundle(std::string resourcePath);
    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    std::string resourcePath() const;
    // Also forgets the chosen language and every cached table.
    void setResourcePath(std::string path);

    // <resources>/<name>.<type> when it exists, else nullopt.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // Makes lookups answer from the given language's folder. True when the
    // folder exists and is now in use; false otherwise (nullopt, an empty code,
    // a code that is not a plain folder name, or a missing folder), and then the
    // earlier choice is dropped and the normal lookup applies again.
    bool showLanguage(std::optional<std::string_view> code);

    // The language in use by the switch, or nullopt.
    std::optional<std::string> language() const;

    // The text for key in table (empty: "Localizable"). With a language chosen,
    // only that language's table is asked. Otherwise the user's languages from
    // LANGUAGE, LC_ALL, LC_MESSAGES and LANG, then "en" and "Base", pick the
    // first folder that exists. A missing key answers value, or the key when
    // value is empty.
    std::string localizedString(std::string_view key, std::string_view value = {}, std::string_view table = {}) const;

    // Language folder codes tried by the normal lookup, best first.
    static std::vector<std::string> preferredLanguagesFromEnvironment();

private:
    struct Folder;
    std::shared_ptr<Folder> folderFor(const std::string &code) const;

    mutable std::mutex mutex_;
    std::string resourcePath_;
    std::shared_ptr<Folder> chosen_;
    std::string chosenCode_;
    mutable std::map<std::string, std::shared_ptr<Folder>, std::less<>> folders_;
};

} // namespace qm
