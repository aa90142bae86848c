#include "QMCOM/Code/Private/NSData+Private.h"

#include <string.h>

#include "QMCOM/Code/Public/NSString+QMC.h"

#include <cstdio>

namespace qmc {

namespace {

// Number of UTF-16 units of a UTF-8 text: one per character, two for the
// characters past U+FFFF.
size_t utf16Length(std::string_view utf8)
{
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80)
            continue;
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

Bytes RC4DecryptData(const Bytes &data, std::string_view key)
{
    if (data.empty() || key.empty())
        return data;
    size_t keyLength = std::min(utf16Length(key), key.size());
    if (keyLength == 0)
        return data;

    // Key schedule.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % keyLength]));
        std::swap(s[i], s[j]);
    }

    // One keystream byte per data byte.
    Bytes out(data.size());
    uint8_t a = 0, b = 0;
    for (size_t n = 0; n < data.size(); ++n) {
        a = static_cast<uint8_t>(a + 1);
        b = static_cast<uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        out[n] = data[n] ^ s[static_cast<uint8_t>(s[a] + s[b])];
    }
    return out;
}

std::optional<Bytes> base64DecodeIgnoringUnknown(std::string_view text)
{
    std::string symbols; // alphabet characters and '=' only
    for (char c : text)
        if (base64Value(c) >= 0 || c == '=')
            symbols.push_back(c);
    if (symbols.size() % 4 != 0)
        return std::nullopt;

    Bytes out;
    out.reserve(symbols.size() / 4 * 3);
    for (size_t q = 0; q < symbols.size(); q += 4) {
        const bool last = q + 4 == symbols.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = symbols[q + k];
            if (c == '=') {
                // Padding only at the end of the last quad, at most two.
                if (!last || k < 2)
                    return std::nullopt;
                ++pad;
                v[k] = 0;
            } else {
                if (pad)
                    return std::nullopt;
                v[k] = base64Value(c);
            }
        }
        uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<uint8_t>(triple >> 16));
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(triple >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(triple));
    }
    return out;
}

std::optional<std::string> RC4DecryptString(std::string_view base64Text, std::string_view key)
{
    if (base64Text.empty() || key.empty())
        return std::string(base64Text);
    auto decoded = base64DecodeIgnoringUnknown(base64Text);
    if (!decoded || decoded->empty())
        return std::string(base64Text);
    Bytes plain = RC4DecryptData(*decoded, key);
    std::string text(plain.begin(), plain.end());
    if (!isValidUTF8(text))
        return std::nullopt;
    return text;
}

std::string _hexadecimaString(const uint8_t *data, size_t size)
{
    std::string out = "{length = " + std::to_string(size) + ", bytes = 0x";
    char hex[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        out += hex;
        if (i % 4 == 3)
            out.push_back(' ');
    }
    out.push_back('}');
    return out;
}

void _wipe(void *data, size_t size)
{
    if (data != nullptr && size != 0)
        explicit_bzero(data, size);
}

std::string _redactedHexString(size_t size) { return "{length = " + std::to_string(size) + ", bytes = <redacted>}"; }

std::string _UTF8String(const uint8_t *data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    size_t end = 0;
    while (end < size && data[end] != 0)
        ++end;
    std::string text(reinterpret_cast<const char *>(data), end);
    if (!isValidUTF8(text))
        return {};
    return text;
}

std::optional<platform::Secret> kRC4Key()
{
    auto key = platform::Settings::instance().getSecret("AuthDataKey");
    if (!key || key->empty())
        return std::nullopt;
    return key;
}

} // namespace qmc
