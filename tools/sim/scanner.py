#!/usr/bin/python3
"""Simulated scanner of the A3 command family, or of the base family
(config "family": "base"; tools/sim/scanner_base.py).

Speaks the A3 protocol (12-byte little-endian headers, magic 0x41535001 sent
as 01 50 53 41, direction 0 from the host and 0x80 from the device) over TCP
and as a device class on the simulated USB bus (tools/sim/usbbus.py), and
answers SLP attribute requests with its model, MAC and network name.
Every message it receives goes into a transcript (JSON lines), so tests can
check the exact sequence a host sent.

Running it
    scanner.py tcp --listen 127.0.0.1:9200 [--config JSON|@FILE]
                   [--transcript FILE] [--port-file FILE]
    scanner.py usb --socket S [--config JSON|@FILE] [--transcript FILE]
                   [--bus N] [--ports 1,2]
    scanner.py slp --listen ADDR:427 [--join IFNAME] [--config ...] [--transcript FILE]
or load it into the bus: usbbus.py serve --load scanner.py --plug a3scanner:JSON

Configuration (all keys optional)
    lock_status     device status answering a lock (0; 33 asks for the job
                    information block; 2 is "busy")
    statuses        {"<message>": status} for other commands
    feeder_status   device status of the feeder query (0; 5 = no paper)
    feeder_value    u32 value of a successful feeder query (1 = paper)
    drop_on         message code on which the device drops the connection
                    (TCP: closes it; USB: leaves the bus)
    pages           list of pages: {"header": N} sends a bare data header of
                    type N (manual duplex waits 14/15, device errors);
                    {"lines", "pixels", "datatype" (0 colour,
                    2 gray), "fill" (byte value), "block_lines",
                    "padded" (pixels per row with the device's padding),
                    "pattern": "bars" (columns of 3 pixels, 0x10 and 0xF0)
                    or "xy" ((7x + 13y + 50c) mod 256 for channel c)} for
                    raw pixels, or {"jpeg": FILE} for a JPEG page;
                    {"empty": true} a JPEG page that starts and ends with no
                    data; {"bogus_length": N} a data header that announces
                    N - 20 image bytes and sends none. Any page may carry
                    "error_after_blocks": K with "error_header": T: after K
                    data blocks a data header of type T ends the stream
    abort_after     pages sent before the device aborts the job (type 13)
    drop_in_page    page number (from 1) in whose first data block the
                    device drops the connection
    silent_after_request  the device takes the image request and sends
                    nothing
    end_delay       seconds between the last page and the scan end
    jpeg_block      bytes of JPEG data in one block (65536)
    block_delay     seconds between data blocks
    button          list of hex strings, interrupt packets sent once the
                    host waits on the interrupt pipe
    button_delay    seconds before the first packet (0.2)
    button_wait     the packets are sent from the host's Nth wait on the
                    interrupt pipe on (1): the waits before go without
                    (the listener of another session held the pipe)
    model, mac, name  SLP answers; serial, vid, pid: USB identity
    slp_silent      true: SLP requests get no answer
    slp_chatter     {"every": S, "from": ADDR, "reply": BOOL}: after each SLP
                    request the device keeps sending a datagram to the asker
                    every S seconds, without end: junk bytes (no model), or
                    its reply when "reply" is true; from ADDR (an address of
                    its host, any port) or else from its SLP socket
    composite       USB: a printer-scanner, the printer (class 7) on
                    interface 0 and the scanner on interface 1
    claim_error     USB: the scanner interface refuses claims with this bus
                    error ("access", "busy")
    settings        hex of the 128-byte job settings returned by message 6
An error reply (a nonzero status) is a bare 12-byte header, also where the
command's reply carries a payload. Each data header and each block of image
bytes is a transfer of its own on USB.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scanner_base import BaseCore, play  # noqa: E402

COOKIE = 0x41535001
HOST, DEVICE = 0, 0x80
MAX_PAYLOAD = 1 << 20

# Reply payload sizes of the "get" commands.
GET_SIZES = {6: 128, 17: 16, 19: 8, 21: 4, 30: 4, 32: 8, 34: 4, 36: 16,
             37: 8, 39: 8}
NO_REPLY = {3, 5}


def header(status, length=0, direction=DEVICE, cookie=COOKIE):
    return struct.pack("<IHHI", cookie, direction, status, length)


def data_header(kind, image=b"", datatype=0, side=0, bpp=1, lines=0,
                pixels=0, padded=None, unknown=0):
    return struct.pack("<IHHIBBBBIIII", COOKIE, DEVICE, kind, 20 + len(image),
                       datatype, side, bpp, 0, unknown, lines, pixels,
                       pixels if padded is None else padded) + image


class Transcript:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, record):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")


class A3Core:
    """The device's protocol state; transport-free. Bytes from the host go
    to feed(); the device's answers go to emit(bytes). drop() is called when
    the device is to drop its connection."""

    def __init__(self, config, transcript, transport):
        self.config = config
        self.transcript = transcript
        self.transport = transport
        self.buf = bytearray()
        self.emit = None
        self.drop = None
        self.cancelled = threading.Event()
        self.settings = bytes.fromhex(config.get("settings", "")) or bytes(128)
        self.stored = {}
        self.streaming = None

    def status_of(self, code):
        return int(self.config.get("statuses", {}).get(str(code), 0))

    def feed(self, data):
        self.buf += data
        while len(self.buf) >= 12:
            cookie, direction, code, length = struct.unpack_from("<IHHI", self.buf)
            if length > MAX_PAYLOAD:
                self.transcript.add({"transport": self.transport,
                                     "error": "oversized", "length": length})
                self.buf.clear()
                if self.drop:
                    self.drop()
                return
            if len(self.buf) < 12 + length:
                return
            payload = bytes(self.buf[12:12 + length])
            del self.buf[:12 + length]
            self.transcript.add({"transport": self.transport, "cookie": cookie,
                                 "direction": direction, "message": code,
                                 "length": length, "payload": payload.hex()})
            if self.config.get("drop_on") == code:
                if self.drop:
                    self.drop()
                return
            self.command(code, payload)

    def command(self, code, payload):
        if code == 0:
            self.emit(header(int(self.config.get("lock_status", 0))))
        elif code == 3:
            self.cancelled.set()
        elif code == 5:
            self.start_stream()
        elif code == 7:
            if len(payload) == 128:
                self.settings = payload
            self.emit(header(self.status_of(7)))
        elif code == 11:
            status = int(self.config.get("feeder_status", 0))
            value = int(self.config.get("feeder_value", 1))
            if status:
                self.emit(header(status))
            else:
                self.emit(header(status, 4) + struct.pack("<I", value))
        elif code in GET_SIZES:
            size = GET_SIZES[code]
            body = self.settings if code == 6 else self.stored.get(code - 1, b"")
            body = (body + bytes(size))[:size]
            status = self.status_of(code)
            if status:
                self.emit(header(status))
            else:
                self.emit(header(status, size) + body)
        else:
            if code == 2:
                self.cancelled.clear()
            self.stored[code] = payload
            self.emit(header(self.status_of(code)))

    # -- image data ------------------------------------------------------
    # The stream is a list of transfers: a data header, then (when there is
    # image data) the image bytes as a transfer of their own. "drop" and
    # "silent" are events, not transfers.
    def blocks(self):
        pages = self.config.get("pages", [])
        abort_after = self.config.get("abort_after")
        drop_in = self.config.get("drop_in_page")
        if self.config.get("silent_after_request"):
            yield "silent"
            return
        for number, page in enumerate(pages):
            if abort_after is not None and number >= abort_after:
                yield data_header(13)
                return
            if "header" in page:
                # A bare data header: device events and errors in the stream.
                yield data_header(int(page["header"]))
                continue
            if "bogus_length" in page:
                yield struct.pack("<IHHIBBBBIIII", COOKIE, DEVICE, 0, int(page["bogus_length"]),
                                  0, 0, 3, 0, 0, 1, 1, 1)
                yield "silent"
                return
            side = int(page.get("side", 0))
            error_after = page.get("error_after_blocks")
            sent = 0

            def block(head, image=b""):
                # A header and its image bytes go out together.
                yield (head, image)

            if page.get("empty"):
                yield data_header(16, datatype=14, side=side)
                yield data_header(17, datatype=14, side=side)
                continue
            if "jpeg" in page:
                with open(page["jpeg"], "rb") as f:
                    jpeg = f.read()
                yield data_header(16, datatype=14, side=side)
                step = max(1, int(self.config.get("jpeg_block", 64 * 1024)))
                for i in range(0, len(jpeg), step):
                    if error_after is not None and sent >= int(error_after):
                        yield data_header(int(page.get("error_header", 7)))
                        return
                    image = jpeg[i:i + step]
                    yield from block(data_header(0, image, datatype=14, side=side)[:32], image)
                    sent += 1
                    if drop_in == number + 1:
                        yield "drop"
                        return
                yield data_header(17, datatype=14, side=side)
                continue
            lines, pixels = int(page["lines"]), int(page["pixels"])
            padded = max(pixels, int(page.get("padded", pixels)))
            datatype = int(page.get("datatype", 0))
            depth = 3 if datatype in (0, 1, 10, 11, 12) else 1
            fill = int(page.get("fill", 0x80)) & 0xFF
            pattern = page.get("pattern")

            def row_bytes(y):
                if pattern == "bars":
                    px = bytearray()
                    for x in range(pixels):
                        px += bytes([0xF0 if (x // 3) % 2 else 0x10]) * depth
                    return bytes(px)
                if pattern == "xy":
                    return bytes((7 * x + 13 * y + 50 * c) & 0xFF
                                 for x in range(pixels) for c in range(depth))
                return bytes([fill]) * (pixels * depth)
            rows = int(page.get("block_lines", 64))
            rows = max(1, rows)
            yield data_header(16, datatype=datatype, side=side, lines=0, pixels=pixels, padded=padded)
            done = 0
            while done < lines:
                if error_after is not None and sent >= int(error_after):
                    yield data_header(int(page.get("error_header", 7)))
                    return
                n = min(rows, lines - done)
                pad = bytes((padded - pixels) * depth)
                image = b"".join(row_bytes(done + y) + pad for y in range(n))
                yield from block(data_header(0, image, datatype=datatype, side=side, lines=n,
                                             pixels=pixels, padded=padded)[:32], image)
                sent += 1
                done += n
                if drop_in == number + 1:
                    yield "drop"
                    return
            yield data_header(17, datatype=datatype, side=side)
        if self.config.get("end_delay"):
            yield ("pause", float(self.config["end_delay"]))
        yield data_header(18)

    def start_stream(self):
        play(self, self.blocks(), data_header(13))


# -- TCP ----------------------------------------------------------------------

def serve_tcp(config, transcript, listen, port_file=None):
    host, _, port = listen.rpartition(":")
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host.strip("[]"), int(port)))
    srv.listen(4)
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(srv.getsockname()[1]))
        os.rename(tmp, port_file)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve_connection, args=(config, transcript, conn),
                         daemon=True).start()


def make_core(config, transcript, transport):
    """The protocol of the configured command family."""
    if config.get("family") == "base":
        return BaseCore(config, transcript, transport)
    return A3Core(config, transcript, transport)


def serve_connection(config, transcript, conn):
    core = make_core(config, transcript, "tcp")
    lock = threading.Lock()

    def emit(data):
        with lock:
            conn.sendall(data)

    def drop():
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    core.emit, core.drop = emit, drop
    transcript.add({"transport": "tcp", "event": "connected"})
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            core.feed(data)
    except OSError:
        pass
    finally:
        transcript.add({"transport": "tcp", "event": "closed"})
        conn.close()


# -- SLP ----------------------------------------------------------------------

def slp_reply(config, request):
    xid = request[10:12] if len(request) >= 12 else b"\x00\x00"
    attrs = ("(x-mac-addr=%s),(printer-name=%s),(1284-device-id=MFG:Kelmar;MDL:%s;CMD:A3;),"
             % (config.get("mac", "00:11:22:33:44:55"),
                config.get("name", "KM-SIM"),
                config.get("model", "orvane KM3190DN"))).encode()
    body = struct.pack(">HH", 0, len(attrs)) + attrs + b"\x00"
    length = 16 + len(body)
    head = struct.pack(">BB", 2, 7) + length.to_bytes(3, "big") + b"\x00\x00" + \
        b"\x00\x00\x00" + xid + struct.pack(">H", 2) + b"en"
    return head + body


def serve_slp(config, transcript, listen, ready_file=None, join=None):
    host, _, port = listen.rpartition(":")
    host = host.strip("[]")
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((host, int(port)))
    if join:
        # The SLP multicast group on one interface (IPv6 searches).
        mreq = socket.inet_pton(socket.AF_INET6, "ff02::116") + \
            struct.pack("@I", socket.if_nametoindex(join))
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, mreq)
    if ready_file:
        with open(ready_file, "w") as f:
            f.write(str(s.getsockname()[1]))
    chatter = config.get("slp_chatter")
    while True:
        data, peer = s.recvfrom(65536)
        transcript.add({"transport": "slp", "from": peer[0], "payload": data.hex()})
        if len(data) >= 2 and data[0] == 2 and data[1] == 6:
            if not config.get("slp_silent"):
                s.sendto(slp_reply(config, data), peer)
            if chatter:
                threading.Thread(target=slp_chatter, args=(s, family, chatter, slp_reply(config, data), peer),
                                 daemon=True).start()


def slp_chatter(own, family, chatter, reply, peer):
    """Datagrams to one asker, every chatter["every"] seconds, until the end."""
    sock = own
    if chatter.get("from"):
        sock = socket.socket(family, socket.SOCK_DGRAM)
        sock.bind((chatter["from"], 0))
    payload = reply if chatter.get("reply") else b"\x02\x07junk without a model"
    while True:
        try:
            sock.sendto(payload, peer)
        except OSError:
            pass
        time.sleep(float(chatter.get("every", 0.05)))


# -- USB ----------------------------------------------------------------------

def _usbbus():
    main = sys.modules.get("__main__")
    if main is not None and hasattr(main, "UsbDevice") and hasattr(main, "register_device_type"):
        return main
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import usbbus
    return usbbus


def make_usb_class(bus_module):
    class A3UsbScanner(bus_module.UsbDevice):
        """The scanner on the simulated bus: commands on bulk OUT 0x01,
        answers and image data on bulk IN 0x81, button packets on the
        interrupt IN pipe 0x83."""

        vendor_id = 0x34FA
        product_id = 0x3190
        manufacturer = "Kelmar"
        product = "orvane KM3190DN"
        serial = "KS3190SIM01"
        config = {}
        transcript = ""

        def __init__(self, **kwargs):
            super().__init__(**kwargs)
            if not isinstance(self.config, dict):
                self.config = {}
            if self.config.get("composite"):
                # A printer-scanner: the printer keeps interface 0.
                bulk, intr = bus_module.BULK, bus_module.INTERRUPT
                Ep, If = bus_module.Endpoint, bus_module.Interface
                self.interfaces = [
                    If(0, 0, 7, 1, 2, [Ep(0x02, bulk, 512), Ep(0x82, bulk, 512)]),
                    If(1, 0, 0xFF, 0, 0, [Ep(0x01, bulk, 512), Ep(0x81, bulk, 512),
                                          Ep(0x83, intr, 8, 10)])]
            self.vendor_id = int(self.config.get("vid", self.vendor_id))
            self.product_id = int(self.config.get("pid", self.product_id))
            self.serial = self.config.get("serial", self.serial)
            self.core = make_core(self.config, Transcript(self.transcript), "usb")
            self.core.emit = lambda data: self.push_in(0x81, data)
            self.core.drop = self._vanish
            self.buttons = [bytes.fromhex(b) for b in self.config.get("button", [])]
            self._button_armed = False
            self._host_waiting = False
            self._waits = 0

        def claim(self, iface):
            error = self.config.get("claim_error")
            if error and any(i.number == iface and i.cls != 7 for i in self.interfaces):
                raise bus_module.UsbError(error)
            # A new claim is a new host: its first interrupt read is a new wait.
            with self._cond:
                self._host_waiting = False

        def _vanish(self):
            # The device leaves the bus once the host has taken what it sent
            # before (a drop "in page N" comes after the earlier pages).
            def leave():
                until = time.monotonic() + 10
                while time.monotonic() < until:
                    with self._cond:
                        if not self._in[0x81]:
                            break
                    time.sleep(0.01)
                time.sleep(0.05)
                self.bus.unplug(self.id)
            threading.Thread(target=leave, daemon=True).start()

        def bulk_out(self, xfer, ep, data):
            if ep == 0x01:
                self.core.feed(bytes(data))
            return len(data)

        def interrupt_in(self, xfer, ep, length):
            # The host may wait in several bounded reads: one wait lasts until
            # a packet is taken or the read is aborted, and gets one packet
            # (and one "interrupt_wait" in the transcript).
            with self._cond:
                if not self._host_waiting:
                    self._host_waiting = True
                    self._waits += 1
                    self.core.transcript.add({"transport": "usb", "event": "interrupt_wait"})
                arm = bool(self.buttons) and not self._button_armed \
                    and self._waits >= int(self.config.get("button_wait", 1))
                if arm:
                    packet = self.buttons.pop(0)
                    self._button_armed = True
            if arm:
                delay = float(self.config.get("button_delay", 0.2))
                threading.Timer(delay, self.push_in, args=(ep, packet)).start()
            try:
                data = self.wait_in(xfer, ep, length)
            except bus_module.UsbError as e:
                if e.name != "timeout":
                    with self._cond:
                        self._host_waiting = False
                raise
            with self._cond:
                self._host_waiting = False
                self._button_armed = False
            return data

    bus_module.register_device_type("a3scanner", A3UsbScanner)
    return A3UsbScanner


_bus = _usbbus() if "usbbus" in sys.modules or hasattr(sys.modules.get("__main__"), "UsbDevice") else None
if _bus is not None:
    make_usb_class(_bus)


def load_config(text):
    if not text:
        return {}
    if text.startswith("@"):
        with open(text[1:]) as f:
            config = json.load(f)
    else:
        config = json.loads(text)
    return config if isinstance(config, dict) else {}


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated A3 scanner")
    sub = parser.add_subparsers(dest="cmd", required=True)
    for name in ("tcp", "usb", "slp"):
        p = sub.add_parser(name)
        p.add_argument("--config", default="")
        p.add_argument("--transcript", default="")
        if name in ("tcp", "slp"):
            p.add_argument("--listen", required=True)
        if name in ("tcp", "slp"):
            p.add_argument("--port-file")
        if name == "slp":
            p.add_argument("--join", help="interface to join ff02::116 on")
        if name == "usb":
            p.add_argument("--socket", required=True)
            p.add_argument("--bus", type=int, default=1)
            p.add_argument("--ports", default="")
            p.add_argument("--ready-file")
    opts = parser.parse_args(argv)
    config = load_config(opts.config)
    transcript = Transcript(opts.transcript)
    if opts.cmd == "tcp":
        serve_tcp(config, transcript, opts.listen, opts.port_file)
    elif opts.cmd == "slp":
        serve_slp(config, transcript, opts.listen, opts.port_file, opts.join)
    else:
        bus_module = _usbbus()
        cls = make_usb_class(bus_module)
        bus = bus_module.UsbBus(opts.socket)
        ports = [int(p) for p in opts.ports.split(",")] if opts.ports else None
        bus.start()
        bus.plug(cls(config=config, transcript=opts.transcript), opts.bus, ports)
        if opts.ready_file:
            with open(opts.ready_file, "w") as f:
                f.write("ready")
        try:
            while True:
                time.sleep(0.5)
                if os.getppid() == 1:
                    break
        except KeyboardInterrupt:
            pass
        bus.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
