"""The base command family of the simulated scanner (tools/sim/scanner.py).

32-byte big-endian blocks with the magic 0x41535001 (bytes 41 53 50 01):
command blocks from the host (message code in word 1, payload length in
bytes 20 to 23), 32-byte replies (word 1 echoes the code, word 2 the paper
answer, word 4 the status) and, once a job has started, scan header packets
(word 1 the code, word 2 the side, word 4 the abort reason, word 5 the bytes
that follow). Strict like the A3 family: a block with a wrong magic, an
unknown message or an oversized payload is logged in the transcript and the
device drops the connection.

Configuration keys of this family (besides the shared ones: statuses,
drop_on, block_delay, end_delay, button, ...)
    lock_statuses   list of statuses answering the lock, one per lock (the
                    last one repeats); default [0] (2 = busy)
    feeder_status   status of the paper query (message 15); feeder_paper
                    its answer in word 2 (1 = paper)
    settings        hex of the 100-byte job settings (default: scannable
                    right 853, bottom 1400)
    bad_reply       {"<message>": "cookie" | "echo"}: the reply to that
                    message has a wrong magic or echoes another code
    pages           list of pages (a page is one side; "back": {...} gives
                    the sheet a back side sent interleaved with side 1):
                    {"lines", "pixels", "datatype" (0 colour, 1 XRGB,
                    2 gray, 15 JPEG with "jpeg": FILE), "fill", "pattern"
                    ("xy": (7x + 13y + 50c + seed) mod 256), "seed",
                    "block_lines", "open" (the page is never ended)};
                    {"packet": N, "status": S} sends a bare packet
                    (27/28 manual duplex waits, 4 an abort, 6 an invalid
                    code); {"short": N} an image-data packet announcing N < 24
                    bytes; {"bad_magic": true} a packet with a wrong magic
    abort_after     pages sent before the device aborts (packet 4) with
                    abort_status (0)
    drop_in_page    page (from 1) in whose first block the device drops
    silent_after_start  the device answers the start and sends nothing
A cancel (message 3) ends the stream with packet 4, status 0.
"""

import struct
import threading
import time

COOKIE = 0x41535001
MAX_PAYLOAD = 1 << 20
KNOWN = {0, 1, 2, 3, 6, 7, 8, 15}


def block(message, value=0, status=0, length=0, cookie=COOKIE):
    return struct.pack(">8I", cookie, message, value, 0, status, length, 0, 0)


def data_header(datatype, offset, lines, bpp, padded):
    return struct.pack(">6I", datatype, offset, lines, bpp, 0, padded)


def default_settings():
    words = [0] * 25
    words[3] = 300
    words[14] = 0x10
    words[15] = 15
    words[22] = 1400
    words[23] = 853
    return struct.pack(">25I", *words)


class BaseCore:
    """Protocol state of a device of the base family; transport-free like
    the A3 core: feed() takes the host's bytes, emit(bytes) sends one
    transfer, drop() drops the connection."""

    def __init__(self, config, transcript, transport):
        self.config = config
        self.transcript = transcript
        self.transport = transport
        self.buf = bytearray()
        self.emit = None
        self.drop = None
        self.cancelled = threading.Event()
        self.settings = bytes.fromhex(config.get("settings", "")) or default_settings()
        self.locks = 0
        self.streaming = None

    def status_of(self, code):
        return int(self.config.get("statuses", {}).get(str(code), 0))

    def refuse(self, why, **fields):
        record = {"transport": self.transport, "error": why}
        record.update(fields)
        self.transcript.add(record)
        self.buf.clear()
        if self.drop:
            self.drop()

    def feed(self, data):
        self.buf += data
        while len(self.buf) >= 32:
            cookie, code = struct.unpack_from(">II", self.buf)
            length = struct.unpack_from(">I", self.buf, 20)[0]
            if cookie != COOKIE:
                return self.refuse("bad magic", cookie=cookie)
            if code not in KNOWN:
                return self.refuse("unknown message", message=code)
            if length > MAX_PAYLOAD:
                return self.refuse("oversized", length=length)
            if len(self.buf) < 32 + length:
                return
            payload = bytes(self.buf[32:32 + length])
            del self.buf[:32 + length]
            self.transcript.add({"transport": self.transport, "cookie": cookie, "message": code,
                                 "length": length, "payload": payload.hex()})
            if self.config.get("drop_on") == code:
                if self.drop:
                    self.drop()
                return
            self.command(code, payload)

    def reply(self, code, status=0, value=0):
        bad = self.config.get("bad_reply", {}).get(str(code))
        cookie = 0x01505341 if bad == "cookie" else COOKIE
        echoed = code + 1 if bad == "echo" else code
        self.emit(block(echoed, value, status, cookie=cookie))

    def command(self, code, payload):
        if code == 0:
            statuses = self.config.get("lock_statuses", [0])
            status = int(statuses[min(self.locks, len(statuses) - 1)])
            self.locks += 1
            self.reply(0, status)
        elif code == 3:
            self.cancelled.set()
        elif code == 6:
            status = self.status_of(6)
            self.reply(6, status)
            if status == 0:
                self.emit(self.settings)
        elif code == 7:
            if len(payload) != 100:
                self.reply(7, 4)
                return
            self.settings = payload
            self.reply(7, self.status_of(7))
        elif code == 15:
            status = int(self.config.get("feeder_status", 0))
            self.reply(15, status, int(self.config.get("feeder_paper", 1)))
        elif code == 2:
            status = self.status_of(2)
            self.cancelled.clear()
            self.reply(2, status)
            if status == 0:
                self.start_stream()
        else:
            self.reply(code, self.status_of(code))

    # -- the job's packets ---------------------------------------------------
    def side_blocks(self, page, side):
        """Transfers of one side: per block the packet, the data header and
        the image bytes."""
        datatype = int(page.get("datatype", 0))
        if datatype == 15:
            with open(page["jpeg"], "rb") as f:
                jpeg = f.read()
            step = max(1, int(self.config.get("jpeg_block", 64 * 1024)))
            for i in range(0, len(jpeg), step):
                image = jpeg[i:i + step]
                yield [block(5, side, length=24 + len(image)), data_header(15, 0, 0, 24, 0), image]
            return
        lines, pixels = int(page["lines"]), int(page["pixels"])
        depth = {0: 3, 1: 4, 10: 3, 11: 3, 12: 3, 14: 3}.get(datatype, 1)
        fill = int(page.get("fill", 0x80)) & 0xFF
        pattern = page.get("pattern")
        seed = int(page.get("seed", 0))

        def row(y):
            if pattern == "xy":
                px = []
                for x in range(pixels):
                    rgb = [(7 * x + 13 * y + 50 * c + seed) & 0xFF for c in range(3)]
                    if depth == 4:
                        px += [rgb[2], rgb[1], rgb[0], 0]
                    elif depth == 3:
                        px += rgb
                    else:
                        px.append(rgb[0])
                return bytes(px)
            return bytes([fill]) * (pixels * depth)
        rows = max(1, int(page.get("block_lines", 64)))
        done = 0
        while done < lines:
            n = min(rows, lines - done)
            image = b"".join(row(done + y) for y in range(n))
            yield [block(5, side, length=24 + len(image)), data_header(datatype, done, n, 8 * min(depth, 3), pixels),
                   image]
            done += n

    def packets(self):
        pages = self.config.get("pages", [])
        abort_after = self.config.get("abort_after")
        drop_in = self.config.get("drop_in_page")
        yield [block(9, length=100), self.settings]
        if self.config.get("silent_after_start"):
            yield "silent"
            return
        for number, page in enumerate(pages):
            if abort_after is not None and number >= int(abort_after):
                yield [block(4, status=int(self.config.get("abort_status", 0)))]
                return
            if "packet" in page:
                yield [block(int(page["packet"]), status=int(page.get("status", 0)))]
                continue
            if "short" in page:
                yield [block(5, length=int(page["short"]))]
                continue
            if page.get("bad_magic"):
                yield [block(11, cookie=0x01505341)]
                yield "silent"
                return
            yield [block(10)]
            yield [block(11)]
            front = list(self.side_blocks(page, 0))
            back = list(self.side_blocks(page["back"], 1)) if "back" in page else []
            # Front and back blocks interleaved, as a one-pass duplex sends them.
            for i in range(max(len(front), len(back))):
                for part in (front, back):
                    if i < len(part):
                        yield part[i]
                        if drop_in == number + 1:
                            yield "drop"
                            return
            if page.get("open"):
                continue  # the device never ends this page
            yield [block(14)]
            yield [block(13)]
        if self.config.get("end_delay"):
            yield ("pause", float(self.config["end_delay"]))
        yield [block(12)]

    def start_stream(self):
        play(self, self.packets(), block(4))


def play(core, items, abort):
    """Sends a job's items on a thread of its own: an item is one transfer,
    a list or pair of transfers, "silent" (the device sends nothing more),
    "drop" (it drops the connection) or ("pause", seconds). After the host's
    cancel the device sends abort instead of the next item."""
    def run():
        delay = float(core.config.get("block_delay", 0))
        for item in items:
            if core.cancelled.is_set():
                core.emit(abort)
                return
            if item == "silent":
                return
            if item == "drop":
                if core.drop:
                    core.drop()
                return
            if isinstance(item, tuple) and item[0] == "pause":
                # Waits in steps, so that a cancel still ends the job.
                until = time.monotonic() + item[1]
                while time.monotonic() < until and not core.cancelled.is_set():
                    time.sleep(0.02)
                continue
            transfers = [item] if isinstance(item, (bytes, bytearray)) else item
            try:
                for transfer in transfers:
                    if transfer:
                        core.emit(transfer)
            except OSError:
                return
            if delay:
                time.sleep(delay)
    core.streaming = threading.Thread(target=run, daemon=True)
    core.streaming.start()
