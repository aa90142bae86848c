#include "module_common.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

namespace module_common {

bool is_small_endian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

uint16_t endian_swap(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t endian_swap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

uint16_t read_u16(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return is_small_endian() ? v : endian_swap(v);
}

uint32_t read_u32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return is_small_endian() ? v : endian_swap(v);
}

int32_t read_i32(const unsigned char *p)
{
    return static_cast<int32_t>(read_u32(p));
}

bool inet_ntoa_safe(const unsigned char addr[4], char *out, size_t size)
{
    static std::mutex lock;
    if (out == nullptr || size == 0)
        return false;

    struct in_addr in;
    std::memcpy(&in.s_addr, addr, 4);

    /* inet_ntoa returns a static buffer shared by every thread. */
    std::lock_guard<std::mutex> guard(lock);
    const char *text = inet_ntoa(in);
    if (text == nullptr)
        return false;
    size_t len = std::strlen(text);
    if (len >= size)
        return false;
    std::memcpy(out, text, len + 1);
    return true;
}

/*
 * Length of the valid UTF-8 sequence starting at p (at most n bytes left),
 * or 0 when it is not valid (RFC 3629: no overlongs, no surrogates, nothing
 * above U+10FFFF).
 */
static size_t utf8_sequence(const unsigned char *p, size_t n)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;

    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; /* bounds of the second byte */
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

std::string utf8_repair(const unsigned char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(reinterpret_cast<const char *>(p + i), len);
            i += len;
        }
    }
    return out;
}

std::string read_text(const unsigned char *field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    return utf8_repair(field, n);
}

} // namespace module_common
