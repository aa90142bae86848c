// SLPv2 attribute request of the engine's discovery and the reading of the
// device's reply (a search for keys in the raw bytes, not an SLP parser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace swlld::slp {

constexpr size_t kRequestSize = 56;
constexpr uint16_t kPort = 427;
constexpr size_t kReplyBuffer = 10240;

// The 56-byte attribute request for "service:printer:raw-tcp".
void BuildAttrRequest(uint8_t out[kRequestSize]);

// "MDL:" value up to the first ';' (at most maxLen characters kept).
// False when absent or empty.
bool ReadModel(const uint8_t *data, size_t len, std::string *model, size_t maxLen = 1023);
// "x-mac-addr=" / "printer-name=" values up to the first "),".
bool ReadMac(const uint8_t *data, size_t len, std::string *mac);
bool ReadNetName(const uint8_t *data, size_t len, std::string *name);

} // namespace swlld::slp
