// Keys and credentials that must not be compiled in: read from the suite's
// settings on every use, never logged.
#pragma once

#include "qmcom.h"

#include <array>
#include <cstdint>
#include <string>

namespace QMSecretKeys {

constexpr size_t kAuthDataKeyLength = 256;

// The printers' RC4 key ("AuthDataKey": 256 ASCII letters and digits). False
// (key cleared) while the setting is missing or malformed.
bool AuthDataKey(std::string& key);

// One entry of the built-in SNMP credential order ("SnmpFallbackCredentials").
struct FallbackCredential {
    uint32_t version;  // 1, 2 or 4
    std::string name;  // community or SNMPv3 user
    std::string auth;  // SNMPv3 pass phrases
    std::string priv;
};

// The four entries in order; each field falls back to its default on its own.
// Settings layout: {"SnmpFallbackCredentials": {"1": {"version": 4, "name": "...",
// "auth": "...", "priv": "..."}, "2": {...}, "3": {...}, "4": {...}}}.
std::array<FallbackCredential, 4> FallbackCredentials();

// Wipes a buffer that held key material or deciphered credentials.
void Wipe(void* data, size_t size);

}  // namespace QMSecretKeys
