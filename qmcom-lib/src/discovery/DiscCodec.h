// Query builders and reply parsers of the multicast DNS and SLP searches. Pure
// functions over byte buffers: every read stays inside the received size, so a
// malformed reply ends its own parse and nothing else.
#pragma once

#include "qmcom.h"

#include <cstdint>

class CFTrace;

namespace disc {

// The three-question PTR query (identifier 0, no compression). QMCOM_Alloc block.
QMCOMError BuildMdnsQuery(uint32_t& size, char*& packet);

// True for a response without error; fills the record as far as the message is
// well formed. family is the family searched (A only for IPv4, AAAA only for IPv6).
bool ParseMdnsResponse(CFTrace* trace, IPAddrFamily family, int size, const unsigned char* msg,
                       _NET_Device_st& dev);

// Dotted text of a possibly compressed name at pos, at most 256 characters.
// False when the name runs past the message, uses a reserved label kind or its
// pointers loop.
bool UnravelDomainName(const unsigned char* msg, int size, int pos, char (&out)[257]);

// SLPv2 Attribute Request for target with the given XID. QMCOM_Alloc block.
QMCOMError BuildSlpAttrRqst(const char* target, uint16_t xid, uint32_t& size, char*& packet);

// True for an Attribute Reply to xid, without error and with a non-empty list that
// lies inside the message; the record then owns AttrList.
bool ParseSlpAttrRply(CFTrace* trace, uint16_t xid, int size, const unsigned char* msg, _NET_Device_st& dev);

// Releases the attached block of a record (AttrList for SLP, TXTRecord for mDNS).
void FreeAttached(ProtocolType protocol, _NET_Device_st& dev);

}  // namespace disc
