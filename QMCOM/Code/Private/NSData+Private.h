// Byte helpers of the framework: RC4 for the printers' credential replies,
// the hexadecimal dump used in log lines, C text out of fixed-size slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/settings.h"

namespace qmc {

using Bytes = std::vector<uint8_t>;

// RC4 over data with the key's UTF-8 bytes (cycled over the key's length in
// characters). Applying it twice with one key gives the data back. An empty
// data or key returns the data unchanged.
Bytes RC4DecryptData(const Bytes &data, std::string_view key);

// Base64 text (characters outside the alphabet ignored) deciphered as above
// and read as UTF-8. Text that is not base64 comes back unchanged; a
// deciphered result that is not UTF-8 gives nullopt.
std::optional<std::string> RC4DecryptString(std::string_view base64Text, std::string_view key);

// Strict-enough base64 decoding: unknown characters are skipped; nullopt
// when what remains is not a whole number of quads with valid padding.
std::optional<Bytes> base64DecodeIgnoringUnknown(std::string_view text);

// "{length = 8, bytes = 0x01020304 05060708 }"
std::string _hexadecimaString(const uint8_t *data, size_t size);
inline std::string _hexadecimaString(const Bytes &data) { return _hexadecimaString(data.data(), data.size()); }

// The same frame for bytes that must not reach the log (ACL payloads,
// credentials): "{length = 8, bytes = <redacted>}".
std::string _redactedHexString(size_t size);

// The bytes up to the first zero byte (or all of them) as UTF-8 text; ""
// for empty data or bytes that are not UTF-8.
std::string _UTF8String(const uint8_t *data, size_t size);
inline std::string _UTF8String(const Bytes &data) { return _UTF8String(data.data(), data.size()); }

// Overwrites bytes that held a secret (never optimised away).
void _wipe(void *data, size_t size);
inline void _wipe(Bytes &data) { _wipe(data.data(), data.size()); }
inline void _wipe(std::string &text) { _wipe(text.data(), text.size()); }

// The RC4 key of the printers' credential replies (setting "AuthDataKey").
// It has no built-in value: nullopt until the deployment sets it.
std::optional<platform::Secret> kRC4Key();

} // namespace qmc
