#!/usr/bin/python3
"""A printer announcing itself by multicast DNS (python3-zeroconf) in a test's
network namespace. Registers one service per --type with TXT product= and sn=,
host name --host and the address --ip, then prints "ready" and serves until
killed.

  --name NAME      service instance name
  --type TYPE      service type, repeatable (e.g. _ipps._tcp.local.)
  --ip ADDR        address of the printer (the interface zeroconf serves)
  --host HOST      host name (e.g. kel-1.local.)
  --product TEXT   TXT product= value
  --sn TEXT        TXT sn= value
"""
import argparse
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--type", action="append", required=True)
    ap.add_argument("--ip", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--product", required=True)
    ap.add_argument("--sn", required=True)
    a = ap.parse_args()
    zc = Zeroconf(interfaces=[a.ip], ip_version=IPVersion.V4Only)
    for t in a.type:
        info = ServiceInfo(t, f"{a.name}.{t}", addresses=[socket.inet_aton(a.ip)], port=631,
                           properties={"product": a.product, "sn": a.sn, "txtvers": "1"}, server=a.host)
        zc.register_service(info)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (zc.close(), sys.exit(0)))
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
