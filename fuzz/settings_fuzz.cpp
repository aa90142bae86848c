// The settings file: any text either loads or is refused with SettingsError,
// and every typed lookup afterwards answers without throwing.
#include "platform/settings/settings.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    platform::Settings s;
    try {
        s = platform::Settings::fromJson(text);
    } catch (const platform::SettingsError &) {
        return 0;
    }
    for (const char *key : {"AuthDataKey", "SnmpFallbackCredentials", "SnmpFallbackCredentials.1.name", "a.b.c", "",
             ".", "a..b"}) {
        (void)s.has(key);
        (void)s.getString(key, "d");
        (void)s.getInt(key, 1);
        (void)s.getDouble(key, 1.5);
        (void)s.getBool(key, true);
        (void)s.getSecret(key, "x");
    }
    return 0;
}
