// Pieces of filling network printers that are pure text work: URI
// normalisation, TXT records and SLP attribute lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmc {

// Removes percent encoding level by level until nothing changes, then
// encodes once with the URL query character set, so a name with spaces gets
// "%20" and an encoded name is not encoded twice. The brackets of an IPv6
// literal in "socket://[...]" stay. nullopt for an invalid escape.
std::optional<std::string> qmc_normalisedURI(const std::string &uri);

// The key/value pairs of a DNS TXT record (length-prefixed "key=value"
// strings; the first of two equal keys counts). An empty record has no
// pairs; nullopt when a length runs past the end.
std::optional<std::map<std::string, std::vector<uint8_t>>> qmc_parseTXTRecord(const std::vector<uint8_t> &data);

// The (key, value) pairs of an SLP attribute list "(k=v),(k=v)"; items that
// do not split into exactly one key and one value are left out.
std::vector<std::pair<std::string, std::string>> qmc_parseSLPAttributes(const std::string &attr);

} // namespace qmc
