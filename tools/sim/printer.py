#!/usr/bin/python3
"""Simulated laser printer for the communication library's tests and the demo.

On the simulated USB bus (tools/sim/usbbus.py) it answers the vendor status
control requests (bmRequestType 0xC1) with status blocks, and ACL commands
sent over the bulk OUT pipe (0x01) with scripted replies on bulk IN (0x81).
Over TCP (port 9120 in the field) it answers the same ACL commands.

Status requests (bRequest, wValue -> block)
    0x01, 0 static (320 bytes)      0x00, 0 dynamic (392 bytes)
    0x11, 0/1/2 colour collection   0x10, 0 audit
  The reply is the block cut to wLength. Unknown requests stall.
  Default static and dynamic blocks follow the model module's layout
  (little-endian numbers, zero-padded texts); "blocks" replaces any of them.

ACL request (as the host sends it)
    ESC "%-12345X" "@PJL ENTER LANGUAGE=ACL\\r\\n", then the 16-byte head
    00 AC <command id, 2 bytes BE> <parameter word, 2 bytes> <10 zero bytes>,
    then the enciphered payload and ESC "%-12345X" again.
  The reply comes from the "acl" table: the first row whose "cmd" equals the
  command id. A row gives "reply" (hex, sent as is), or "parts" (a list of
  hex strings sent as is, each its own USB transfer), or "head" (hex,
  16 bytes) plus "data" (hex, plain; enciphered with RC4 under "acl_key"
  when set). A command without a row gets no answer, unless "wifi" is set.

Wi-Fi configuration ("wifi": an object; its members, all optional)
  With "wifi" set, the Wi-Fi tool's commands without an "acl" row are
  answered from this state (reply head: 00 AC, the command echoed, result
  code, data length, eight zero bytes):
    0xFF21 wake: result 0, no data.
    0xFF81 capability: result "capability" (1), no data.
    0xFF80 set Wi-Fi: result "set_result" (1), no data. The 208-byte payload
      is read as SSID (bytes 0-32 up to the first zero), separator (byte 33)
      and password (bytes 34-64); with result 1 the printer joins that
      network. The transcript gets {"op": "wifi_set", "ssid", "separator",
      "password_bytes"} (the password's length, not the password).
    0xFF0F address: once joined and after "address_after" (0) polls that
      answer "not yet" (result 1, no data), result 0 with 176 bytes of data:
      "address" (IPv4 text, "192.168.7.20") in bytes 0-15, "address6" in
      bytes 48-111; before joining every poll answers "not yet". "joined": true
      starts joined.
    0xFF84 print the Wi-Fi page: result 0, no data.

Print data
  Bytes on bulk OUT that are not an ACL request are print data, cut into
  jobs as a PJL printer does. A job that begins with the universal exit
  language (ESC "%-12345X") is a PJL job: PJL lines, "@PJL ENTER LANGUAGE =
  <PDL>", the document up to the next ESC "%-12345X", and it ends with the
  ESC "%-12345X" that follows its "@PJL EOJ" line. Other data is a job of
  its own that ends at a Ctrl-D (PostScript's end of job) or where a PJL
  request begins. Over TCP a closed connection also ends a job (the raw
  print port, 9100 in the field, is the same face on another port).
  Each job gets a transcript line {"op": "job", "job": N, "bytes", "pjl",
  "language" (the PDL named by ENTER LANGUAGE, upper case, or null),
  "name" (the NAME of its "@PJL JOB" line, or null),
  "postscript" (the document begins with "%!"), "pages" (its "%%Page:"
  comments), "ended" ("eoj", "ctrl-d", "uel", "closed")}; with "jobs" (a
  folder) the job is also kept there as job-N.prn (as received) and
  job-N.doc (the document alone), named in the line as "file" and
  "document".

Running it
    printer.py usb --socket S [--config JSON|@FILE] [--bus N] [--ports 1,2]
    printer.py tcp --listen 127.0.0.1:9120 [--config JSON|@FILE] [--port-file F]
    (without --port-file the port listened on is printed on standard output)
or load it into the bus: usbbus.py serve --load printer.py --plug printer:JSON

Configuration keys (all optional): vendor_id, product_id, manufacturer,
product, serial, blocks {"static"|"dynamic"|"audit"|"color0"|"color1"|
"color2": hex}, short_by (bytes left off every status reply), zero_reply
(1: status replies are empty), stuck (1: control and bulk OUT transfers never
finish), slow_strings (milliseconds each string descriptor of the device
takes to come, the language list excepted; the transcript gets {"op":
"string", "index"} as each is asked), slow_out (bytes a second that bulk OUT takes; a transfer whose time-out
comes first reports what it moved), vanish_on ("control" | "bulk_out": the printer leaves the bus while
that transfer runs; "acl": it leaves instead of answering an ACL command),
acl (table above), acl_key, wifi (above), transcript (file: one JSON line per request
seen), transfers (1: the transcript also gets a line per bulk OUT transfer
with its length), max_packet (bulk packet size, 512), halt (endpoint
addresses halted when plugged, until the host clears them), stall_status
(number of status requests answered with a stall first), pending_in (hex:
bytes waiting on bulk IN when plugged, as an earlier reply left behind),
zero_length_packets (false: a reply of whole packets ends without a
zero-length packet, so the host's read ends by time-out), jobs (folder of
the print jobs, above).
"""

import argparse
import json
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usbbus  # noqa: E402
from rc4 import rc4  # noqa: E402

UEL = b"\x1b%-12345X"
PJL = b"@PJL ENTER LANGUAGE=ACL\r\n"
HEAD_OFFSET = len(UEL) + len(PJL)   # 34
HEAD_SIZE = 16
ACL_START = UEL + PJL
EOJ = b"@PJL EOJ"
CTRL_D = 0x04
STATUS_TYPE = 0xC1
MAX_REQUEST = 1 << 20



def text(value, width):
    raw = value.encode("ascii", "replace")[:width]
    return raw + bytes(width - len(raw))


def default_static(serial):
    b = bytearray(320)
    b[0:8] = text("V1.02", 8)
    b[8:16] = text("B0.9", 8)
    b[16:24] = text("K4.19", 8)
    struct.pack_into("<I", b, 24, 256)
    b[28:44] = text("2026-01-15", 16)
    b[44:76] = text("BATCH-7", 32)
    b[76:84] = text("E2.1", 8)
    b[84:116] = text(serial, 32)
    b[116:120] = bytes([192, 168, 7, 20])
    struct.pack_into("<I", b, 120, 1234)        # all pages
    struct.pack_into("<I", b, 144, 1000)        # A4
    struct.pack_into("<I", b, 284, 3)           # jams
    struct.pack_into("<I", b, 300, 8000)        # black cartridge life
    return bytes(b)


def default_dynamic():
    b = bytearray(392)
    b[2] = 0          # printer status: ready
    b[3] = 1          # sleep time code
    b[6] = 80         # black toner remaining
    b[10] = 90        # black drum remaining
    b[22:54] = text("alice", 32)
    struct.pack_into("<I", b, 54, 17)
    return bytes(b)


def split_document(raw, pjl):
    """What a job's PJL says and the document it carries: (the PDL named by
    ENTER LANGUAGE, upper case, or None; the NAME of its JOB line, or None;
    the document after the ENTER LANGUAGE line, up to the next UEL)."""
    if not pjl:
        return None, None, raw
    at, name = 0, None
    while at < len(raw):
        if raw.startswith(UEL, at):
            at += len(UEL)
            continue
        if not raw.startswith(b"@PJL", at):
            break
        end = raw.find(b"\n", at)
        if end < 0:
            break
        line = raw[at:end].strip()
        at = end + 1
        command, _, value = line.partition(b"=")
        words = command.upper().split()
        if words == [b"@PJL", b"ENTER", b"LANGUAGE"] and value.strip():
            stop = raw.find(UEL, at)
            return (value.strip().upper().decode("ascii", "replace"), name,
                    raw[at:stop if stop >= 0 else len(raw)])
        job = re.match(rb'@PJL\s+JOB\s+NAME\s*=\s*"([^"]*)"', line, re.I)
        if job:
            name = job.group(1).decode("utf-8", "replace")
    return None, name, b""


class JobLog:
    """Numbers and records the print jobs of one printer; its connections
    share it."""

    def __init__(self, folder, note):
        self.folder = folder
        self.note = note
        self.lock = threading.Lock()
        self.count = 0

    def record(self, raw, pjl, ended):
        with self.lock:
            self.count += 1
            number = self.count
        language, name, document = split_document(raw, pjl)
        record = {"op": "job", "job": number, "bytes": len(raw), "pjl": pjl,
                  "language": language, "name": name,
                  "postscript": document.lstrip(b"\r\n\t ").startswith(b"%!"),
                  "pages": document.count(b"\n%%Page:") + document.startswith(b"%%Page:"),
                  "ended": ended}
        if self.folder:
            for key, name, data in (("file", "job-%d.prn", raw),
                                    ("document", "job-%d.doc", document)):
                path = os.path.join(self.folder, name % number)
                with open(path, "wb") as f:
                    f.write(data)
                record[key] = path
        self.note(record)


class PrintJob:
    """A print job while it arrives: where it ends."""

    def __init__(self, pjl):
        self.pjl = pjl
        self.data = bytearray()
        self.scan = 0           # searches go on from here
        self.eoj = -1           # where "@PJL EOJ" stands, once seen

    def end(self):
        """(length of the job, how it ended), or None while it goes on."""
        d = self.data
        if self.pjl:
            if self.eoj < 0:
                self.eoj = d.find(EOJ, self.scan)
                if self.eoj < 0:
                    self.scan = max(0, len(d) - len(EOJ) + 1)
                    return None
                self.scan = self.eoj
            uel = d.find(UEL, self.scan)
            if uel < 0:
                self.scan = max(self.eoj, len(d) - len(UEL) + 1)
                return None
            return uel + len(UEL), "eoj"
        ctrl_d = d.find(CTRL_D, self.scan)
        uel = d.find(UEL, self.scan)
        if ctrl_d >= 0 and (uel < 0 or ctrl_d < uel):
            return ctrl_d + 1, "ctrl-d"
        if uel >= 0:
            return uel, "uel"
        self.scan = max(0, len(d) - len(UEL) + 1)
        return None


# (bRequest, wValue) -> block name
STATUS_REQUESTS = {(0x01, 0): "static", (0x00, 0): "dynamic",
                   (0x11, 0): "color0", (0x11, 1): "color1",
                   (0x11, 2): "color2", (0x10, 0): "audit"}


class PrinterLogic:
    """What the printer answers, shared by the USB and TCP faces."""

    def __init__(self, config, jobs=None):
        self.config = config
        self.lock = threading.Lock()
        self.jobs = jobs or JobLog(config.get("jobs") or "", self.note)
        self.job = None
        serial = config.get("serial", "KP0001")
        blocks = {"static": default_static(serial), "dynamic": default_dynamic(),
                  "color0": bytes(64), "color1": bytes(64),
                  "color2": bytes(64), "audit": bytes(128)}
        for name, value in (config.get("blocks") or {}).items():
            blocks[name] = bytes.fromhex(value)
        self.blocks = blocks
        self.buffer = bytearray()
        self.commands = 0
        wifi = config.get("wifi") or {}
        self.wifi_state = {"joined": bool(wifi.get("joined")), "polls": 0}

    def note(self, record):
        path = self.config.get("transcript")
        if not path:
            return
        with self.lock, open(path, "a") as f:
            f.write(json.dumps(record) + "\n")

    def status(self, request, value, length):
        self.note({"op": "control", "request": request, "value": value,
                   "length": length})
        name = STATUS_REQUESTS.get((request, value))
        if name is None:
            raise usbbus.UsbError("stall")
        if self.config.get("zero_reply"):
            return b""
        block = self.blocks[name][:length]
        short = int(self.config.get("short_by", 0))
        if short > 0:
            block = block[:max(0, len(block) - short)]
        return block

    def feed(self, data):
        """Takes host bytes; returns the replies of every complete request."""
        return [b"".join(parts) for parts in self.feed_parts(data)]

    def feed_parts(self, data):
        """As feed(), each reply as the list of its transfers. Bytes that
        are no ACL request are print data (see "Print data")."""
        replies = []
        self.buffer += data
        while self.buffer:
            if self.job is not None:
                if not self._continue_job():
                    break
                continue
            if not self.buffer.startswith(ACL_START):
                if len(self.buffer) < len(ACL_START) and ACL_START.startswith(self.buffer):
                    break       # too short yet to tell a request from a job
                if self.buffer[0] == CTRL_D:
                    del self.buffer[:1]     # an end of job between jobs
                else:
                    self.job = PrintJob(self.buffer.startswith(UEL))
                continue
            end = self.buffer.find(UEL, HEAD_OFFSET + HEAD_SIZE)
            if end < 0:
                if len(self.buffer) > MAX_REQUEST:
                    self.buffer.clear()
                break
            head = bytes(self.buffer[HEAD_OFFSET:HEAD_OFFSET + HEAD_SIZE])
            payload = bytes(self.buffer[HEAD_OFFSET + HEAD_SIZE:end])
            del self.buffer[:end + len(UEL)]
            if len(head) < HEAD_SIZE or head[0:2] != b"\x00\xac":
                continue
            cmd = struct.unpack(">H", head[2:4])[0]
            self.commands += 1
            key = self.config.get("acl_key", "").encode()
            plain = rc4(key, payload) if key and payload else payload
            self.note({"op": "acl", "cmd": cmd, "param": head[4:6].hex(),
                       "payload": plain.hex()})
            reply = self.reply_for(cmd, key)
            if reply is None and self.config.get("wifi") is not None:
                reply = self.wifi_reply(cmd, plain)
            if reply:
                replies.append(reply)
        return replies

    def _continue_job(self):
        """Moves the buffer into the job; True once the job has ended (what
        follows it is back in the buffer)."""
        job = self.job
        job.data += self.buffer
        self.buffer.clear()
        found = job.end()
        if found is None:
            return False
        length, ended = found
        self.buffer += job.data[length:]
        self.job = None
        self.jobs.record(bytes(job.data[:length]), job.pjl, ended)
        return True

    def close(self):
        """The connection ended: so does the job it was sending."""
        if self.job is None and self.buffer and not self.buffer.startswith(ACL_START):
            self.job = PrintJob(self.buffer.startswith(UEL))
        if self.job is not None:
            self.job.data += self.buffer
            self.buffer.clear()
            job, self.job = self.job, None
            self.jobs.record(bytes(job.data), job.pjl, "closed")

    def reply_for(self, cmd, key):
        for row in self.config.get("acl") or []:
            if int(row.get("cmd", -1)) != cmd:
                continue
            if "reply" in row:
                return [bytes.fromhex(row["reply"])]
            if "parts" in row:
                return [bytes.fromhex(part) for part in row["parts"]]
            head = bytes.fromhex(row.get("head", ""))
            data = bytes.fromhex(row.get("data", ""))
            if key and data:
                data = rc4(key, data)
            return [head + data]
        return None


    def wifi_reply(self, cmd, payload):
        wifi = self.config["wifi"]
        state = self.wifi_state

        def head(result, length=0):
            return b"\x00\xac" + struct.pack(">HHH", cmd, result, length) + bytes(8)

        if cmd == 0xFF21 or cmd == 0xFF84:
            return [head(0)]
        if cmd == 0xFF81:
            return [head(int(wifi.get("capability", 1)))]
        if cmd == 0xFF80:
            def field(raw):
                return raw.split(b"\x00", 1)[0]
            ssid = field(payload[0:33])
            password = field(payload[34:65])
            result = int(wifi.get("set_result", 1))
            self.note({"op": "wifi_set", "ssid": ssid.decode("utf-8", "replace"),
                       "separator": payload[33] if len(payload) > 33 else None,
                       "password_bytes": len(password), "length": len(payload)})
            if result == 1:
                state["joined"] = True
                state["polls"] = 0
            return [head(result)]
        if cmd == 0xFF0F:
            if state["joined"] and state["polls"] >= int(wifi.get("address_after", 0)):
                data = bytearray(176)
                v4 = wifi.get("address", "192.168.7.20").encode()[:16]
                v6 = wifi.get("address6", "").encode()[:64]
                data[0:len(v4)] = v4
                data[48:48 + len(v6)] = v6
                return [head(0, len(data)) + bytes(data)]
            state["polls"] += 1
            return [head(1)]
        return None


class UsbPrinter(usbbus.UsbDevice):
    vendor_id = 0x34FA
    product_id = 0x3100
    manufacturer = "Kelmar"
    product = "KP-3100DN"
    serial = "KP0001"
    blocks = {}
    short_by = 0
    zero_reply = 0
    stuck = 0
    slow_strings = 0
    slow_out = 0
    vanish_on = ""
    acl = []
    acl_key = ""
    transcript = ""
    wifi = None
    transfers = 0
    max_packet = 512
    halt = []
    stall_status = 0
    pending_in = ""
    jobs = ""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.logic = PrinterLogic({
            "serial": self.serial, "blocks": self.blocks,
            "short_by": self.short_by, "zero_reply": self.zero_reply,
            "acl": self.acl, "acl_key": self.acl_key,
            "transcript": self.transcript, "wifi": self.wifi,
            "jobs": self.jobs})

    def default_interfaces(self):
        # A printer-class interface: bulk OUT 0x01, bulk IN 0x81.
        return [usbbus.Interface(0, 0, 7, 1, 2, [
            usbbus.Endpoint(0x01, usbbus.BULK, self.max_packet),
            usbbus.Endpoint(0x81, usbbus.BULK, self.max_packet)])]

    def plugged(self):
        with self._cond:
            self.halted.update(int(ep) for ep in self.halt)
        if self.pending_in:
            self.push_in(0x81, bytes.fromhex(self.pending_in))

    def reset(self):
        self.logic.note({"op": "reset"})
        super().reset()

    def _hang(self, xfer):
        # A stuck device: the transfer ends only by time-out, abort or removal.
        with self._cond:
            while True:
                if not self.present:
                    raise usbbus.UsbError("no_device")
                xfer.check()
                self._cond.wait(xfer.remaining() if xfer.remaining() is not None else 0.5)

    def _wait(self, xfer, seconds):
        # A slow answer: ends early only by time-out, abort or removal.
        end = time.monotonic() + seconds
        with self._cond:
            while True:
                if not self.present:
                    raise usbbus.UsbError("no_device")
                xfer.check()
                left = end - time.monotonic()
                if left <= 0:
                    return
                remaining = xfer.remaining()
                self._cond.wait(left if remaining is None else min(left, remaining))

    def _take_slowly(self, xfer, ep, data):
        # slow_out bytes a second in 20 ms steps, until done, time-out or abort.
        step = max(1, int(self.slow_out) // 50)
        taken = 0
        while taken < len(data):
            try:
                xfer.check()
            except usbbus.UsbError as e:
                raise usbbus.UsbError(e.name, done=taken)
            time.sleep(0.02)
            piece = bytes(data[taken:taken + step])
            with self._cond:
                self.received[ep] += piece
            taken += len(piece)
        for reply in self.logic.feed(bytes(data)):
            self.push_in(0x81, reply)
        return taken

    def _vanish(self):
        threading.Timer(0.1, self.bus.unplug, args=(self.id,)).start()

    def control(self, xfer, request_type, request, value, index, data, length):
        if (self.slow_strings and request_type == 0x80 and request == 6
                and value >> 8 == 3 and value & 0xFF):
            self.logic.note({"op": "string", "index": value & 0xFF})
            self._wait(xfer, self.slow_strings / 1000.0)
        if request_type != STATUS_TYPE:
            return super().control(xfer, request_type, request, value, index, data, length)
        if self.vanish_on == "control":
            self._vanish()
            self._hang(xfer)
        if self.stuck:
            self._hang(xfer)
        with self._cond:
            stall = self.stall_status > 0
            if stall:
                self.stall_status -= 1
        if stall:
            self.logic.note({"op": "control", "request": request, "value": value,
                             "length": length, "stalled": True})
            raise usbbus.UsbError("stall")
        return self.logic.status(request, value, length)

    def bulk_out(self, xfer, ep, data):
        if self.vanish_on == "bulk_out":
            self._vanish()
            self._hang(xfer)
        if self.stuck:
            self._hang(xfer)
        if self.slow_out:
            return self._take_slowly(xfer, ep, data)
        with self._cond:
            self.received[ep] += data
        if self.transfers:
            self.logic.note({"op": "bulk_out", "ep": ep, "length": len(data)})
        seen = self.logic.commands
        replies = self.logic.feed_parts(bytes(data))
        if self.vanish_on == "acl" and self.logic.commands > seen:
            self._vanish()
            return len(data)
        for parts in replies:
            for part in parts:
                self.push_in(0x81, part)
        return len(data)


usbbus.register_device_type("printer", UsbPrinter)


def serve_tcp(logic, host, port, port_file=None):
    srv = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, port))
    srv.listen(8)
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(str(srv.getsockname()[1]))
        os.rename(port_file + ".tmp", port_file)
    else:
        print(srv.getsockname()[1], flush=True)

    def client(conn):
        with conn:
            per_conn = PrinterLogic(logic.config, logic.jobs)
            while True:
                data = conn.recv(65536)
                if not data:
                    per_conn.close()
                    return
                for reply in per_conn.feed(data):
                    conn.sendall(reply)

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def load_config(value):
    if not value:
        return {}
    if value.startswith("@"):
        with open(value[1:]) as f:
            return json.load(f)
    return json.loads(value)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated printer")
    sub = parser.add_subparsers(dest="cmd", required=True)
    u = sub.add_parser("usb")
    u.add_argument("--socket", required=True)
    u.add_argument("--config")
    u.add_argument("--bus", type=int)
    u.add_argument("--ports")
    t = sub.add_parser("tcp")
    t.add_argument("--listen", default="127.0.0.1:9120")
    t.add_argument("--config")
    t.add_argument("--port-file")
    opts = parser.parse_args(argv)
    config = load_config(opts.config)
    if opts.cmd == "usb":
        client = usbbus.BusClient(opts.socket)
        ports = [int(p) for p in opts.ports.split(",")] if opts.ports else None
        print(client.plug("printer", config, opts.bus, ports))
        client.close()
        return 0
    host, _, port = opts.listen.rpartition(":")
    host = host.strip("[]")
    if host not in ("127.0.0.1", "::1", "localhost") and not host.startswith("127."):
        parser.error("listens on loopback only")
    serve_tcp(PrinterLogic(config), host, int(port), opts.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
