#include "acl/QMSecretKeys.h"

#include "platform/settings/settings.h"

#include <cctype>
#include <string_view>

namespace QMSecretKeys {

bool AuthDataKey(std::string& key)
{
    key.clear();
    auto secret = platform::Settings::instance().getSecret("AuthDataKey");
    if (!secret || secret->reveal().size() != kAuthDataKeyLength) return false;
    for (char c : secret->reveal())
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    key = secret->reveal();
    return true;
}

std::array<FallbackCredential, 4> FallbackCredentials()
{
    // Defaults: the order the printers ship with.
    static const FallbackCredential kDefaults[4] = {
        {4, "Snmpv3_user", "Hizok9Wefru3Lydam4Cq", "Jumwe5Dostra8Kelvi2X"},
        {4, "snmpv3_user", "gravolt7nexu2wiq", "hexlumbra4fozid9"},
        {2, "w3nqadilo", "", ""},
        {1, "public", "", ""},
    };
    const auto& settings = platform::Settings::instance();
    std::array<FallbackCredential, 4> out;
    for (int i = 0; i < 4; ++i) {
        std::string base = "SnmpFallbackCredentials." + std::to_string(i + 1) + ".";
        const FallbackCredential& d = kDefaults[i];
        int64_t v = settings.getInt(base + "version", d.version);
        out[i].version = (v == 1 || v == 2 || v == 4) ? static_cast<uint32_t>(v) : d.version;
        out[i].name = settings.getSecret(base + "name", d.name).reveal();
        out[i].auth = settings.getSecret(base + "auth", d.auth).reveal();
        out[i].priv = settings.getSecret(base + "priv", d.priv).reveal();
    }
    return out;
}

void Wipe(void* data, size_t size)
{
    if (!data) return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace QMSecretKeys
