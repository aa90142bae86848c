#include "Slp.h"

#include <algorithm>
#include <cstring>

namespace swlld::slp {

void BuildAttrRequest(uint8_t out[kRequestSize]) {
    static const char url[] = "service:printer:raw-tcp";
    static const char scope[] = "DEFAULT";
    std::memset(out, 0, kRequestSize);
    out[0] = 2;          // version
    out[1] = 6;          // AttrRqst
    out[4] = kRequestSize;
    out[5] = 0x20;       // request multicast
    out[10] = 0x31;      // XID
    out[11] = 0xCC;
    out[13] = 2;         // language tag
    out[14] = 'e';
    out[15] = 'n';
    out[19] = sizeof url - 1;
    std::memcpy(out + 20, url, sizeof url - 1);
    out[44] = sizeof scope - 1;
    std::memcpy(out + 45, scope, sizeof scope - 1);
}

namespace {

// First occurrence of key in the raw bytes, then the value up to end.
bool Between(const uint8_t *data, size_t len, const char *key, const char *end, size_t maxLen,
             std::string *out) {
    out->clear();
    size_t klen = std::strlen(key);
    if (data == nullptr || len < klen)
        return false;
    const uint8_t *k = std::search(data, data + len, key, key + klen);
    if (k == data + len)
        return false;
    const uint8_t *v = k + klen;
    size_t elen = std::strlen(end);
    const uint8_t *e = std::search(v, data + len, end, end + elen);
    if (e == data + len || e == v)
        return false;
    size_t n = std::min<size_t>(static_cast<size_t>(e - v), maxLen);
    out->assign(reinterpret_cast<const char *>(v), n);
    return true;
}

} // namespace

bool ReadModel(const uint8_t *data, size_t len, std::string *model, size_t maxLen) {
    return Between(data, len, "MDL:", ";", maxLen, model);
}

bool ReadMac(const uint8_t *data, size_t len, std::string *mac) {
    return Between(data, len, "x-mac-addr=", "),", 19, mac);
}

bool ReadNetName(const uint8_t *data, size_t len, std::string *name) {
    return Between(data, len, "printer-name=", "),", 64, name);
}

} // namespace swlld::slp
