#!/usr/bin/python3
"""A printer announcing itself by multicast DNS (python3-zeroconf) in a test's
network namespace. Registers one service per --type with the TXT entries
product=, sn=, txtvers=1 and the --txt extras in this order, host name --host
and the address --ip, then prints "ready" and serves until killed.

  --name NAME      service instance name
  --type TYPE      service type, repeatable (e.g. _ipps._tcp.local.)
  --ip ADDR        address of the printer (the interface zeroconf serves)
  --ipv6 IFNAME    also announce the link-local IPv6 address of IFNAME
  --host HOST      host name (e.g. kel-1.local.)
  --product TEXT   TXT product= value
  --sn TEXT        TXT sn= value
  --txt KEY=VALUE  a further TXT entry, repeatable

Commands on standard input, one a line, each answered with "done":
  sn VALUE         announce the services again with a new sn= value
  remove           withdraw the services (goodbye packets)
"""
import argparse
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def link_local(ifname):
    with open("/proc/net/if_inet6") as f:
        for line in f:
            fields = line.split()
            if fields[5] == ifname and fields[0].startswith("fe80"):
                return bytes.fromhex(fields[0])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--type", action="append", required=True)
    ap.add_argument("--ip", required=True)
    ap.add_argument("--ipv6")
    ap.add_argument("--host", required=True)
    ap.add_argument("--product", required=True)
    ap.add_argument("--sn", required=True)
    ap.add_argument("--txt", action="append", default=[])
    a = ap.parse_args()

    addresses = [socket.inet_aton(a.ip)]
    if a.ipv6:
        zc = Zeroconf(ip_version=IPVersion.All)
        for _ in range(100):  # the address is there once duplicate detection is over
            v6 = link_local(a.ipv6)
            if v6:
                break
            time.sleep(0.05)
        if v6:
            addresses.append(v6)
    else:
        zc = Zeroconf(interfaces=[a.ip], ip_version=IPVersion.V4Only)

    def infos(sn):
        properties = {"product": a.product, "sn": sn, "txtvers": "1"}
        for extra in a.txt:
            key, _, value = extra.partition("=")
            properties[key] = value
        return [ServiceInfo(t, f"{a.name}.{t}", addresses=addresses, port=631, properties=properties,
                            server=a.host) for t in a.type]

    current = infos(a.sn)
    for info in current:
        zc.register_service(info)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (zc.close(), sys.exit(0)))
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["sn"] and len(words) == 2:
            current = infos(words[1])
            for info in current:
                zc.update_service(info)
        elif words == ["remove"]:
            for info in current:
                zc.unregister_service(info)
        print("done", flush=True)
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
