// The PDF standard security handler as the PDF writer uses it: revision 3,
// RC4 with a 128-bit key, no file identifier hashed. Pure functions over
// bytes; MD5 comes from OpenSSL's default provider, RC4 is our own (OpenSSL's
// default provider has no RC4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace summo {

using Md5Digest = std::array<uint8_t, 16>;

// One-shot MD5 of a buffer.
Md5Digest md5(const void *data, size_t length);
// MD5 over several pieces, added in order.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    void add(const void *data, size_t length);
    Md5Digest finish();

private:
    void *m_ctx;
};

// RC4 keystream XORed over data in place; key of 1..255 bytes.
void rc4(const uint8_t *key, size_t keyLength, uint8_t *data, size_t length);

// The values of one encrypted document.
struct PdfSecurity {
    std::array<uint8_t, 32> O{};
    std::array<uint8_t, 32> U{};
    std::array<uint8_t, 16> fileKey{};
    int32_t P = -1340;
};

// The 32-byte password padding string of the PDF standard.
extern const uint8_t kPdfPasswordPad[32];

// O, U and the file key for a user password (its first 32 bytes count) and
// the owner password.
PdfSecurity makePdfSecurity(std::string_view userPassword, std::string_view ownerPassword);

// The key of one object: MD5 over the file key, three low bytes of the
// object number and two of the generation, cut to min(keyLength + 5, 16).
// Writes into out (16 bytes) and returns the count.
size_t pdfObjectKey(const uint8_t *fileKey, size_t keyLength, int object, int generation, uint8_t *out);

// Copies bytes for a PDF literal string: 0x08, 0x09, '(', ')', '\\' and 0xFF
// get a backslash in front, 0x0D becomes "\r". Returns the output length;
// out needs room for 2 x length bytes.
size_t pdfEscapeString(const uint8_t *bytes, size_t length, char *out);
std::string pdfEscapeString(const uint8_t *bytes, size_t length);

} // namespace summo
