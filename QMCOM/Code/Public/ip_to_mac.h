/*
 * The MAC address of a printer's numeric IPv4 or IPv6 address, from the
 * system's ARP and IPv6 neighbour caches (probing the address once when it is
 * not there yet), or derived from an EUI-64 interface identifier.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of ip_to_mac. */
enum {
    IP_TO_MAC_OK = 0,
    IP_TO_MAC_INVALID_PARAM = -1, /* null host or buffer, buffer under 18 bytes, or no address */
    IP_TO_MAC_INVALID_IP = -2, /* not a numeric IPv4 or IPv6 address */
    IP_TO_MAC_NOT_FOUND = -3, /* no cache entry, also after probing */
    IP_TO_MAC_PERMISSION_DENIED = -4, /* the system refused the cache read or the probe */
    IP_TO_MAC_SYSTEM_ERROR = -5, /* memory, system or formatting failure */
    IP_TO_MAC_NOT_DERIVABLE = -6, /* (text only) */
    IP_TO_MAC_NETWORK_UNREACH = -7 /* the probe could not be sent */
};

/* Writes "XX:XX:XX:XX:XX:XX" and its terminating zero into mac (at least 18
 * bytes). May take about a second when the address must be probed. */
int ip_to_mac(const char *host, char *mac, size_t size);

/* Constant text of a result code ("ok", "not_found" ... "unknown"). */
const char *ip_to_mac_strerror(int code);

#ifdef __cplusplus
}
#endif
