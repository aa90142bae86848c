// The SNMP credentials of a printer as it hands them out: the request sent to
// its ACL port, the two layouts of its enciphered reply, the plain answer of
// the library's raw query, and the credentials record of a status request.
// Pure functions over bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QMCOM/Code/Public/QMCNetInfo.h"

struct _SNMP_Auth_Data_st;

namespace qmc {

// What a printer's answer holds, before the version bits choose what counts.
struct SNMPCredentials
{
    uint64_t version = 0;
    std::string v1Community, v2cCommunity, userName, authKey, privKey;
    uint64_t authProtocol = 0, privProtocol = 0;

    ~SNMPCredentials(); // clears the secrets
};

// The 59-byte query: PJL_UEL, PJL_ENTERLANG, the ACL head of command 0xFFA1
// with no data, PJL_UEL.
std::vector<uint8_t> credentialsRequest();

// A reply is at most this long: a 16-byte head and the 387-byte layout.
inline constexpr size_t kMaxCredentialsReply = 16 + 387;

// The credentials in the printer's reply over TCP. A reply that opens with
// 0x00 0xAC loses its 16-byte head; the rest is deciphered with `key` and
// read as the 256-byte layout (32-byte texts) or, from 385 bytes on, the
// 387-byte layout (64-byte texts). nullopt, with the reason in `why`, for a
// reply of 3 to 15 bytes, a payload of any other length, or a text longer
// than its field of the credentials record (communities 32, user 256, pass
// phrases 64). A reply under 3 bytes gives empty credentials.
std::optional<SNMPCredentials> parseCredentialsReply(
    const std::vector<uint8_t> &reply, std::string_view key, std::string &why);

// The library's raw answer is a plain 402-byte block (version at 14, texts
// at 15, 79, 207, 271, 335, protocols at 399 and 400). nullopt for a shorter
// block or a text longer than its record field.
inline constexpr size_t kLibraryCredentialsSize = 402;
std::optional<SNMPCredentials> parseLibraryCredentials(const std::vector<uint8_t> &answer, std::string &why);

// The credentials object of a reply: the version bits decide which texts
// count (1 v1 community, 2 v2c community, 4 the SNMPv3 user and keys).
std::shared_ptr<QMCSNMP> makeSNMPInfo(const SNMPCredentials &credentials);

// The library's credentials record from a credentials object: empty texts
// leave their field zero; a protocol is copied only with its pass phrase;
// texts are cut to their field.
void fillAuthData(const QMCSNMP &snmp, _SNMP_Auth_Data_st &record);

} // namespace qmc
