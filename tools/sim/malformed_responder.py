#!/usr/bin/python3
"""Hostile discovery replies, for a test's network namespace.

Answers every SLP request (UDP 427, broadcast and group 239.255.255.253) and
every multicast DNS query (group 224.0.0.251, port 5353) first with a burst of
malformed replies (compression loops, RDLENGTH past the end, wrong XID, attribute
lists longer than the message, cut headers), then with one sound reply whose
model is --model, so a test sees that the search survived and still found it.
Prints "ready" once listening.

  --ip ADDR      the IPv4 address of the interface to serve
  --model TEXT   model of the sound reply
  --record FILE  append each multicast DNS query as one hex line
"""
import argparse
import select
import socket
import struct


def slp_replies(req, model):
    xid = req[10:12]

    def msg(xid_bytes, lang_len, ecode, attrs, attr_len=None):
        n = len(attrs) if attr_len is None else attr_len
        body = struct.pack("!H", lang_len) + b"en" + struct.pack("!HH", ecode, n) + attrs
        return bytes([2, 7]) + (12 + len(body)).to_bytes(3, "big") + b"\0\0\0\0\0" + xid_bytes + body

    other = struct.pack("!H", (struct.unpack("!H", xid)[0] + 1) & 0xFFFF)
    good = f"(printer-name=Good),(x-1284-device-id=MDL:{model};)".encode()
    return [
        msg(other, 2, 0, b"(MDL:WrongXid;)"),
        msg(xid, 2, 0, b"(MDL:Cut;)", attr_len=4000),
        msg(xid, 0xFFFF, 0, b"(MDL:Lang;)"),
        msg(xid, 2, 0, b"")[:15],
        bytes([2, 7]),
        msg(xid, 2, 0, good),
    ]


def name(dotted):
    out = b""
    for label in dotted.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def rr(owner_bytes, rtype, rdata, rdlen=None):
    n = len(rdata) if rdlen is None else rdlen
    return owner_bytes + struct.pack("!HHIH", rtype, 0x8001, 120, n) + rdata


def mdns_replies(model, ip):
    head = lambda an: struct.pack("!HHHHHH", 0, 0x8400, 0, an, 0, 0)
    txt = bytes([8 + len(model)]) + b"product=" + model.encode()
    loop = head(1) + rr(b"\xc0\x0c", 1, socket.inet_aton(ip))            # pointer to itself
    ring = head(1) + b"\xc0\x0e\xc0\x0c" + struct.pack("!HHIH", 1, 1, 1, 4) + socket.inet_aton(ip)
    short = head(1) + rr(name("x.local"), 16, txt, rdlen=len(txt) + 50)   # RDLENGTH past the end
    badtxt = head(1) + rr(name("Bad._ipp._tcp.local"), 16, b"\x7fproduct=Bad")
    many = head(0xFFFF) + rr(name("y.local"), 1, socket.inet_aton(ip))
    good = head(3) + rr(name("Good._ipp._tcp.local"), 33, b"\0\0\0\0\x02\x77\0") \
        + rr(name("Good._ipp._tcp.local"), 16, txt) + rr(name("good.local"), 1, socket.inet_aton(ip))
    return [loop, ring, short, badtxt, many, head(1)[:7], good]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--record")
    a = ap.parse_args()
    slp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    slp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    slp.bind(("0.0.0.0", 427))
    slp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                   socket.inet_aton("239.255.255.253") + socket.inet_aton(a.ip))
    md = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    md.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    md.bind(("0.0.0.0", 5353))
    md.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton("224.0.0.251") + socket.inet_aton(a.ip))
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select([slp, md], [], [])
        for s in ready:
            data, peer = s.recvfrom(65535)
            if s is slp and len(data) >= 14 and data[1] == 6:
                for r in slp_replies(data, a.model):
                    s.sendto(r, peer)
            elif s is md and len(data) >= 12 and not data[2] & 0x80:
                if a.record:
                    with open(a.record, "a") as f:
                        f.write(data.hex() + "\n")
                for r in mdns_replies(a.model, a.ip):
                    s.sendto(r, peer)


if __name__ == "__main__":
    main()
