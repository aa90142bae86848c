// Address record shared by CSockAddr and the request records.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

struct QM_SockAddr_st {
    char text[66];    // at most 65 characters
    uint16_t port;    // host order
    uint32_t length;  // 16 IPv4, 28 IPv6, 0 empty
    union {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } addr;
};
