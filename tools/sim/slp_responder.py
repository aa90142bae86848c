#!/usr/bin/python3
"""An SLP printer answering Attribute Requests (SLPv2, function 6) on UDP 427.

Runs inside a test's network namespace. Listens on 0.0.0.0:427 (broadcasts
included) and on the SLP multicast group of the interface given by --ip, or on
[::]:427 joined to FF02::123 with --ipv6 IFNAME. Every request gets an
Attribute Reply with its XID echoed and the attribute list given. Prints
"ready" once listening; each request is appended to --record as one hex line.

  --attrs TEXT     attribute list, e.g. "(printer-name=P),(x-mac-addr=00AA..)"
  --ip ADDR        the IPv4 address of the interface to join the group on
  --ipv6 IFNAME    serve IPv6 instead, on this interface
  --record FILE    request log
"""
import argparse
import socket
import struct
import sys


def reply(request, attrs):
    xid = request[10:12]
    lang_len = struct.unpack("!H", request[12:14])[0]
    lang = request[14:14 + lang_len]
    body = struct.pack("!H", len(lang)) + lang + struct.pack("!H", 0)
    body += struct.pack("!H", len(attrs)) + attrs + b"\x00"  # no auth blocks
    total = 10 + 2 + len(body)
    return bytes([2, 7]) + total.to_bytes(3, "big") + b"\x00\x00" + b"\x00\x00\x00" + xid + body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--attrs", required=True)
    ap.add_argument("--ip")
    ap.add_argument("--ipv6")
    ap.add_argument("--record")
    a = ap.parse_args()
    if a.ipv6:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("::", 427))
        idx = socket.if_nametoindex(a.ipv6)
        mreq = socket.inet_pton(socket.AF_INET6, "ff02::123") + struct.pack("@I", idx)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, mreq)
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", 427))
        mreq = socket.inet_aton("239.255.255.253") + socket.inet_aton(a.ip or "0.0.0.0")
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    print("ready", flush=True)
    attrs = a.attrs.encode()
    while True:
        data, peer = s.recvfrom(65535)
        if a.record:
            with open(a.record, "a") as f:
                f.write(data.hex() + "\n")
        if len(data) >= 14 and data[0] == 2 and data[1] == 6:
            s.sendto(reply(data, attrs), peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
