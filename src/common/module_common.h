/*
 * Helpers of the model module: byte order, address formatting and the
 * repair of device texts into valid UTF-8.
 */
#ifndef KELMAR_MODULE_COMMON_H
#define KELMAR_MODULE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace module_common {

/* True on a little-endian host; the status blobs are little-endian. */
bool is_small_endian();

uint16_t endian_swap(uint16_t v);
uint32_t endian_swap(uint32_t v);

/* Little-endian numbers at p (no alignment needed). */
uint16_t read_u16(const unsigned char *p);
uint32_t read_u32(const unsigned char *p);
int32_t read_i32(const unsigned char *p);

/*
 * Dotted-decimal text of an IPv4 address given as four bytes in network
 * order. Uses the platform's inet_ntoa under one process-wide mutex and copies
 * the result into out (size bytes). Returns false when nothing was written.
 */
bool inet_ntoa_safe(const unsigned char addr[4], char *out, size_t size);

/*
 * Text of a fixed-width field: the bytes up to the first zero, never past
 * width. Byte sequences that are not valid UTF-8 become U+FFFD, so the text
 * can always be printed as valid JSON.
 */
std::string read_text(const unsigned char *field, size_t width);

/* Replaces every invalid UTF-8 sequence of [p, p+n) by U+FFFD. */
std::string utf8_repair(const unsigned char *p, size_t n);

} // namespace module_common

#endif
