#include "summo/writers/PdfSecurity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace summo {

const uint8_t kPdfPasswordPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                     0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                     0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

Md5::Md5() : m_ctx(EVP_MD_CTX_new()) {
    auto *ctx = static_cast<EVP_MD_CTX *>(m_ctx);
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_ctx)); }

void Md5::add(const void *data, size_t length) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_ctx), data, length);
}

Md5Digest Md5::finish() {
    Md5Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_ctx), d.data(), &n);
    return d;
}

Md5Digest md5(const void *data, size_t length) {
    Md5 m;
    m.add(data, length);
    return m.finish();
}

void rc4(const uint8_t *key, size_t keyLength, uint8_t *data, size_t length) {
    if (keyLength == 0 || keyLength > 255)
        return;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + s[i] + key[size_t(i) % keyLength]);
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0, b = 0;
    for (size_t n = 0; n < length; ++n) {
        a = uint8_t(a + 1);
        b = uint8_t(b + s[a]);
        std::swap(s[a], s[b]);
        data[n] ^= s[uint8_t(s[a] + s[b])];
    }
}

namespace {

std::array<uint8_t, 32> Pad(std::string_view password) {
    std::array<uint8_t, 32> out{};
    const size_t n = std::min<size_t>(password.size(), 32);
    std::copy_n(reinterpret_cast<const uint8_t *>(password.data()), n, out.begin());
    std::copy_n(kPdfPasswordPad, 32 - n, out.begin() + long(n));
    return out;
}

// Fifty more rounds of MD5 over the whole 16-byte digest.
Md5Digest Rehash50(Md5Digest d) {
    for (int i = 0; i < 50; ++i)
        d = md5(d.data(), d.size());
    return d;
}

// RC4 with the key, then 19 more passes with the key XORed by 1..19.
void Rc4Twenty(const uint8_t *key, uint8_t *data, size_t length) {
    rc4(key, 16, data, length);
    for (int i = 1; i <= 19; ++i) {
        uint8_t k[16];
        for (int b = 0; b < 16; ++b)
            k[b] = uint8_t(key[b] ^ i);
        rc4(k, 16, data, length);
    }
}

} // namespace

PdfSecurity makePdfSecurity(std::string_view userPassword, std::string_view ownerPassword) {
    PdfSecurity s;
    const auto userPad = Pad(userPassword);

    const auto ownerPad = Pad(ownerPassword);
    const Md5Digest ownerKey = Rehash50(md5(ownerPad.data(), ownerPad.size()));
    s.O = userPad;
    Rc4Twenty(ownerKey.data(), s.O.data(), s.O.size());

    const uint32_t p = uint32_t(s.P);
    const uint8_t pBytes[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    Md5 m;
    m.add(userPad.data(), userPad.size());
    m.add(s.O.data(), s.O.size());
    m.add(pBytes, 4);
    const Md5Digest key = Rehash50(m.finish());
    std::copy(key.begin(), key.end(), s.fileKey.begin());

    Md5Digest u = md5(kPdfPasswordPad, 32);
    Rc4Twenty(s.fileKey.data(), u.data(), u.size());
    std::copy(u.begin(), u.end(), s.U.begin());
    std::copy_n(kPdfPasswordPad, 16, s.U.begin() + 16);
    return s;
}

size_t pdfObjectKey(const uint8_t *fileKey, size_t keyLength, int object, int generation, uint8_t *out) {
    const uint8_t tail[5] = {uint8_t(object), uint8_t(object >> 8), uint8_t(object >> 16), uint8_t(generation),
                             uint8_t(generation >> 8)};
    Md5 m;
    m.add(fileKey, keyLength);
    m.add(tail, 5);
    const Md5Digest d = m.finish();
    const size_t n = std::min<size_t>(keyLength + 5, 16);
    std::copy_n(d.begin(), n, out);
    return n;
}

size_t pdfEscapeString(const uint8_t *bytes, size_t length, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c == 0x0D) {
            out[o++] = '\\';
            out[o++] = 'r';
            continue;
        }
        if (c == 0x08 || c == 0x09 || c == '(' || c == ')' || c == '\\' || c == 0xFF)
            out[o++] = '\\';
        out[o++] = char(c);
    }
    return o;
}

std::string pdfEscapeString(const uint8_t *bytes, size_t length) {
    std::string out(length * 2, '\0');
    out.resize(pdfEscapeString(bytes, length, out.data()));
    return out;
}

} // namespace summo
