#include "QMCOM/Code/Private/QMCSNMPCredentials.h"

#include <cstring>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCACLDefines.h"
#include "qmcom.h"

namespace qmc {

namespace {

// Where the fields of one answer layout lie.
struct Layout
{
    size_t version;
    size_t v1, v2c, user, auth, priv; // text slots
    size_t width; // of every text slot
    size_t authProtocol, privProtocol;
    size_t textsEnd; // the answer must reach this far
};

constexpr Layout kShort {0, 1, 33, 97, 129, 161, 32, 193, 194, 193};
constexpr Layout kLong {0, 1, 65, 193, 257, 321, 64, 385, 386, 385};
constexpr Layout kLibrary {14, 15, 79, 207, 271, 335, 64, 399, 400, 399};

// Room of the credentials record's texts, terminator excluded.
constexpr size_t kCommunityRoom = 32;
constexpr size_t kUserRoom = 256;
constexpr size_t kPassPhraseRoom = 64;

// The text of a slot up to its first zero; false when it does not fit its
// record field.
bool slotText(const std::vector<uint8_t> &answer, size_t at, size_t width, size_t room, std::string &out,
    const char *field, std::string &why)
{
    size_t length = 0;
    while (length < width && answer[at + length] != 0)
        ++length;
    if (length > room) {
        why = std::string(field) + " of " + std::to_string(length) + " bytes is longer than its field ("
            + std::to_string(room) + ")";
        return false;
    }
    out = _UTF8String(answer.data() + at, length);
    return true;
}

std::optional<SNMPCredentials> read(const std::vector<uint8_t> &answer, const Layout &layout, std::string &why)
{
    SNMPCredentials c;
    c.version = answer[layout.version];
    if (!slotText(answer, layout.v1, layout.width, kCommunityRoom, c.v1Community, "v1 community", why)
        || !slotText(answer, layout.v2c, layout.width, kCommunityRoom, c.v2cCommunity, "v2c community", why)
        || !slotText(answer, layout.user, layout.width, kUserRoom, c.userName, "user name", why)
        || !slotText(answer, layout.auth, layout.width, kPassPhraseRoom, c.authKey, "auth pass phrase", why)
        || !slotText(answer, layout.priv, layout.width, kPassPhraseRoom, c.privKey, "priv pass phrase", why))
        return std::nullopt;
    if (answer.size() > layout.authProtocol)
        c.authProtocol = answer[layout.authProtocol];
    if (answer.size() > layout.privProtocol)
        c.privProtocol = answer[layout.privProtocol];
    return c;
}

void copyText(char *field, size_t size, const std::string &text)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
}

} // namespace

SNMPCredentials::~SNMPCredentials()
{
    for (std::string *s : {&v1Community, &v2cCommunity, &userName, &authKey, &privKey})
        _wipe(*s);
}

std::vector<uint8_t> credentialsRequest()
{
    std::vector<uint8_t> request(PJL_UEL.begin(), PJL_UEL.end());
    request.insert(request.end(), PJL_ENTERLANG.begin(), PJL_ENTERLANG.end());
    const uint8_t head[16] = {0x00, 0xAC, 0xFF, 0xA1};
    request.insert(request.end(), head, head + sizeof head);
    request.insert(request.end(), PJL_UEL.begin(), PJL_UEL.end());
    return request;
}

std::optional<SNMPCredentials> parseCredentialsReply(
    const std::vector<uint8_t> &reply, std::string_view key, std::string &why)
{
    if (reply.size() < 3)
        return SNMPCredentials {};
    if (reply.size() < 16) {
        why = "a reply of " + std::to_string(reply.size()) + " bytes holds no ACL head";
        return std::nullopt;
    }
    const bool withHead = reply[0] == 0x00 && reply[1] == 0xAC;
    Bytes payload(reply.begin() + (withHead ? 16 : 0), reply.end());
    std::optional<SNMPCredentials> credentials;
    if (key.empty()) {
        why = "no key to decipher the reply";
    } else if (payload.size() == 256 || payload.size() >= kLong.textsEnd) {
        Bytes plain = RC4DecryptData(payload, key);
        credentials = read(plain, plain.size() == 256 ? kShort : kLong, why);
        _wipe(plain);
    } else {
        why = "a deciphered answer of " + std::to_string(payload.size()) + " bytes has no known layout";
    }
    _wipe(payload);
    return credentials;
}

std::optional<SNMPCredentials> parseLibraryCredentials(const std::vector<uint8_t> &answer, std::string &why)
{
    if (answer.size() < kLibraryCredentialsSize) {
        why = "an answer of " + std::to_string(answer.size()) + " bytes";
        return std::nullopt;
    }
    return read(answer, kLibrary, why);
}

std::shared_ptr<QMCSNMP> makeSNMPInfo(const SNMPCredentials &c)
{
    auto snmp = std::make_shared<QMCSNMP>();
    snmp->setVersion(c.version);
    if (c.version & 1)
        snmp->setV1Community(c.v1Community);
    if (c.version & 2)
        snmp->setV2cCommunity(c.v2cCommunity);
    if (c.version & 4) {
        snmp->setUserName(c.userName);
        snmp->setAuthKey(c.authKey);
        snmp->setAuthProtocol(c.authProtocol);
        snmp->setPrivKey(c.privKey);
        snmp->setPrivProtocol(c.privProtocol);
    }
    return snmp;
}

void fillAuthData(const QMCSNMP &snmp, _SNMP_Auth_Data_st &record)
{
    record.version = static_cast<uint32_t>(snmp.version());
    copyText(record.v1Community, sizeof record.v1Community, snmp.v1Community());
    copyText(record.v2cCommunity, sizeof record.v2cCommunity, snmp.v2cCommunity());
    copyText(record.userName, sizeof record.userName, snmp.userName());
    std::string authKey = snmp.authKey();
    std::string privKey = snmp.privKey();
    copyText(record.authKey, sizeof record.authKey, authKey);
    copyText(record.privKey, sizeof record.privKey, privKey);
    if (!authKey.empty())
        record.authProtocol = static_cast<uint32_t>(snmp.authProtocol());
    if (!privKey.empty())
        record.privProtocol = static_cast<uint32_t>(snmp.privProtocol());
    _wipe(authKey);
    _wipe(privKey);
}

} // namespace qmc
