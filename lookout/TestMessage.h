// The test tool's status message: Base64 text, AES-256-CBC with PKCS#7
// padding under the key and IV of the settings, a JSON object inside.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/settings/settings.h"

namespace lookout {

// Settings that hold the key (32 characters) and the IV (16 characters).
inline constexpr const char *kTestMessageKeySetting = "LookoutTestMessage.key";
inline constexpr const char *kTestMessageIVSetting = "LookoutTestMessage.iv";

// A message's cipher text is at most 1 MiB; its Base64 text, with a line
// break every 64 characters or so, stays under 1.5 MiB. Longer texts are
// refused where they arrive, before anything copies them.
inline constexpr std::size_t kMaxTestMessageCipher = std::size_t(1) << 20;
inline constexpr std::size_t kMaxTestMessageText = kMaxTestMessageCipher * 3 / 2;

// The plain bytes of a message; nullopt when the text is longer than
// kMaxTestMessageText or no Base64, the key or IV has the wrong length, or
// decryption fails. Characters outside the Base64 alphabet are skipped.
std::optional<std::string> decryptTestMessage(
    const std::string &base64, const platform::Secret &key, const platform::Secret &iv);

// The other way, for the test tool and the tests.
std::string encryptTestMessage(const std::string &plain, const platform::Secret &key, const platform::Secret &iv);

} // namespace lookout
