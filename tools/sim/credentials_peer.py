#!/usr/bin/python3
"""A printer's ACL port answering the SNMP credentials query (command 0xFFA1).

Listens on 127.0.0.1 (port 0 = chosen by the system; the port is printed on the
first line of standard output), reads one request per connection, records it,
and answers with a 16-byte ACL head and the answer enciphered with RC4 under the
key read from --key-file. Standard library only.

  --answer-hex HEX   the deciphered answer (the head's length is its size)
  --head-len N       announce N bytes instead
  --send N           send only the first N enciphered bytes, then close
  --ret N            the head's result word
  --raw-hex HEX      send these bytes as they are, no head, no cipher
  --expect N         request bytes to read first (default 59)
  --record FILE      append each request as one hex line
  --chunks N         send the answer in N pieces, 50 ms apart
  --hold             keep the connection open after answering until the
                     client closes it (at most 30 s)
"""
import argparse
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rc4 import rc4  # noqa: E402


def read_exactly(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            break
        buf += chunk
    return buf


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--key-file")
    p.add_argument("--answer-hex", default="")
    p.add_argument("--head-len", type=int)
    p.add_argument("--send", type=int)
    p.add_argument("--ret", type=int, default=0)
    p.add_argument("--raw-hex")
    p.add_argument("--expect", type=int, default=59)
    p.add_argument("--record")
    p.add_argument("--chunks", type=int, default=1)
    p.add_argument("--hold", action="store_true")
    a = p.parse_args()

    key = b""
    if a.key_file:
        with open(a.key_file, "rb") as f:
            key = f.read().strip()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)

    while True:
        conn, _ = srv.accept()
        with conn:
            request = read_exactly(conn, a.expect)
            if a.record:
                with open(a.record, "a") as f:
                    f.write(request.hex() + "\n")
            if a.raw_hex is not None:
                reply = bytes.fromhex(a.raw_hex)
            else:
                answer = bytes.fromhex(a.answer_hex)
                length = a.head_len if a.head_len is not None else len(answer)
                head = struct.pack(">HHHH", 0x00AC, 0xFFA1, a.ret, length) + bytes(8)
                body = rc4(key, answer) if answer else b""
                if a.send is not None:
                    body = body[: a.send]
                reply = head + body
            pieces = max(1, a.chunks)
            step = max(1, -(-len(reply) // pieces))
            for i in range(0, len(reply), step):
                if i:
                    time.sleep(0.05)
                conn.sendall(reply[i:i + step])
            try:
                if a.hold:
                    conn.settimeout(30)
                    while conn.recv(4096):
                        pass
                else:
                    # Let the client read everything before the connection goes.
                    conn.shutdown(socket.SHUT_WR)
                    conn.settimeout(2)
                    conn.recv(1)
            except OSError:
                pass


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
