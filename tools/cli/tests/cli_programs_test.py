#!/usr/bin/python3
"""Runs kelmar-printer-status and kelmar-scan against the bundled simulators
and checks what they print and write.

usage: cli_programs_test.py BIN_DIR LIB_DIR SOURCE_DIR
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

BIN, LIB, SRC = sys.argv[1:4] if len(sys.argv) >= 4 else ("", "", "")
PY = "/usr/bin/python3"
SIM = os.path.join(SRC, "tools", "sim")
CFG = os.path.join(SRC, "resources", "product.cfg")
sys.path.insert(0, os.path.join(SRC, "testenv"))

from peer_process import start_peer  # noqa: E402


def wait_for(pred, what, proc):
    for _ in range(200):
        if pred():
            return
        if proc.poll() is not None:
            raise RuntimeError("%s exited early" % what)
        time.sleep(0.05)
    raise RuntimeError("%s did not start" % what)


class Sim:
    """One simulator process in a private folder; stopped on exit."""

    def __init__(self, argv, ready):
        self.dir = tempfile.mkdtemp(prefix="kelmar-cli-test.")
        self.log = open(os.path.join(self.dir, "sim.log"), "w")
        argv = [a.replace("@DIR@", self.dir) for a in argv]
        self.proc = start_peer(argv, stdout=self.log, stderr=subprocess.STDOUT)
        self.ready = os.path.join(self.dir, ready)

    def __enter__(self):
        try:
            wait_for(lambda: os.path.exists(self.ready) and os.path.getsize(self.ready) > 0
                     if not self.ready.endswith(".sock") else os.path.exists(self.ready),
                     "simulator", self.proc)
        except Exception:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def printer_bus(config=None):
    plug = "printer" if config is None else "printer:" + json.dumps(config)
    args = [PY, os.path.join(SIM, "usbbus.py"), "serve", "--socket", "@DIR@/bus.sock",
            "--load", os.path.join(SIM, "printer.py")]
    if config is not False:
        args += ["--plug", plug]
    return Sim(args, "bus.sock")


def scanner_tcp(config):
    return Sim([PY, os.path.join(SIM, "scanner.py"), "tcp", "--listen", "127.0.0.1:0",
                "--port-file", "@DIR@/port", "--config", json.dumps(config)], "port")


def scanner_usb(config):
    return Sim([PY, os.path.join(SIM, "scanner.py"), "usb", "--socket", "@DIR@/bus.sock",
                "--ready-file", "@DIR@/ready", "--config", json.dumps(config)], "ready")


def run(prog, args, env=None, timeout=60):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run([os.path.join(BIN, prog)] + args, env=e, capture_output=True,
                          text=True, timeout=timeout)


def read_png(path):
    """(width, height, channels, pixels) of an 8-bit gray or RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype = ihdr[:4]
    assert depth == 8 and ctype in (0, 2), ihdr
    ch = 3 if ctype == 2 else 1
    raw = zlib.decompress(idat)
    stride = w * ch
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - ch] if i >= ch else 0
            b = prev[i]
            c = prev[i - ch] if i >= ch else 0
            if ft == 1:
                line[i] = (line[i] + a) & 255
            elif ft == 2:
                line[i] = (line[i] + b) & 255
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        out += line
        prev = line
    return w, h, ch, bytes(out)


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return parts[0].decode(), w, h, parts[3]


class PrinterStatus(unittest.TestCase):
    def status(self, sim, *args):
        return run("kelmar-printer-status",
                   ["--config", CFG, "--modules", LIB] + list(args),
                   {"KELMAR_USB_SIM": os.path.join(sim.dir, "bus.sock")})

    def test_status_json_carries_the_decoded_blocks(self):
        with printer_bus() as sim:
            r = self.status(sim)
        self.assertEqual(r.returncode, 0, r.stderr)
        printers = json.loads(r.stdout)
        self.assertEqual(len(printers), 1)
        p = printers[0]
        self.assertEqual((p["manufacturer"], p["model"], p["serial"]), ("Kelmar", "KP-3100DN", "KP0001"))
        self.assertEqual(p["static"]["firmware_version"], "V1.02")
        self.assertEqual(p["static"]["serial_number"], "KP0001")
        self.assertEqual(p["dynamic"]["k_toner_remain"], 80)
        self.assertEqual(p["dynamic"]["job_owner"], "alice")

    def test_selection_and_failures(self):
        # (what, bus config (False: empty bus), extra args, exit code 0?, text expected)
        cases = [
            ("chosen by serial", None, ["--serial", "KP0001"], True, "KP0001"),
            ("unknown serial", None, ["--serial", "NOPE"], False, "no USB printer with serial 'NOPE'"),
            ("list only", None, ["--list"], True, "usb://Kelmar/KP-3100DN"),
            ("empty bus", False, [], False, "no USB printer found"),
            ("short status reply", {"short_by": 20}, [], False, "static status of"),
            ("missing configuration", None, ["--config", "/nonexistent/product.cfg"], False, "no such file"),
            ("bad timeout", None, ["--timeout", "soon"], False, "bad --timeout"),
        ]
        for what, config, args, ok, text in cases:
            with self.subTest(what), printer_bus(config) as sim:
                r = self.status(sim, *args)
                self.assertEqual(r.returncode == 0, ok, r.stderr)
                self.assertIn(text, r.stdout if ok else r.stderr)
                if ok:
                    printers = json.loads(r.stdout)
                    self.assertEqual(len(printers), 1)
                    self.assertEqual("static" in printers[0], "--list" not in args)


class Scan(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelmar-scan-test.")
        os.makedirs(os.path.join(self.tmp, "root", "tmp"))
        # The packages' lock folder, where the global scanner lock lives.
        os.makedirs(os.path.join(self.tmp, "root", "run", "lock", "kelmar"))
        # The engine keeps its page files in the private temp folder; a folder
        # of this test's own keeps other processes' clean-ups away from them.
        self.env = {"KELMAR_ROOT": os.path.join(self.tmp, "root"), "TMPDIR": os.path.join(self.tmp, "root", "tmp")}

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def page_scan_ok(self, r):
        self.assertEqual(r.returncode, 0, r.stderr)

    def scan(self, device, *args, env=None):
        e = dict(self.env)
        e.update(env or {})
        return run("kelmar-scan", [device, "--out", os.path.join(self.tmp, "pages")] + list(args), e)

    # Pages come over the simulated USB bus: raw pages over TCP end now and then
    # with a bad-reply status from the engine's data pool (reported), while
    # opening and querying over TCP are checked below.
    def test_colour_page_as_png(self):
        page = {"lines": 120, "pixels": 240, "datatype": 0, "fill": 0x40, "block_lines": 50}
        with scanner_usb({"pages": [page]}) as sim:
            r = self.scan("usb=1100000", "--size", "240x120",
                          env={"KELMAR_USB_SIM": os.path.join(sim.dir, "bus.sock")})
        self.page_scan_ok(r)
        files = r.stdout.split("\n")
        path = [f for f in files if f.endswith(".png")]
        self.assertEqual(len(path), 1, r.stdout)
        check = subprocess.run(["pngcheck", path[0]], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout)
        w, h, ch, px = read_png(path[0])
        self.assertEqual((w, h, ch), (240, 120, 3))
        self.assertEqual(px, b"\x40" * (240 * 120 * 3))

    def test_gray_page_over_usb_as_pnm(self):
        page = {"lines": 100, "pixels": 200, "datatype": 2, "fill": 200}
        with scanner_usb({"pages": [page]}) as sim:
            r = self.scan("usb=0x1100000", "--mode", "gray", "--size", "200x100", "--format", "pnm",
                          env={"KELMAR_USB_SIM": os.path.join(sim.dir, "bus.sock")})
        self.page_scan_ok(r)
        path = r.stdout.strip().split("\n")[-1]
        self.assertTrue(path.endswith(".pgm"), r.stdout)
        magic, w, h, px = read_pnm(path)
        self.assertEqual((magic, w, h), ("P5", 200, 100))
        self.assertEqual(px, bytes([200]) * (200 * 100))

    def test_list_names_the_usb_scanner_as_it_is_scanned(self):
        # Location ids in hexadecimal, as Summo's arguments and the logs write them.
        with scanner_usb({}) as sim:
            env = {"KELMAR_USB_SIM": os.path.join(sim.dir, "bus.sock")}
            listed = run("kelmar-scan", ["--list", "usb"], dict(self.env, **env))
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertRegex(listed.stdout, r"^usb=1100000\torvane KM3190DN\t34fa:3190")
            device = listed.stdout.split("\t")[0]
            info = self.scan(device, "--info", env=env)
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertIn("scanner: KM3190DN at usb=1100000 (USB)", info.stdout)
            # The same number read as decimal is another device: none is there.
            other = self.scan("usb=17825792", "--info", env=env)
            self.assertNotEqual(other.returncode, 0, other.stdout)
        with printer_bus(False) as empty:
            r = run("kelmar-scan", ["--list", "usb"],
                    dict(self.env, KELMAR_USB_SIM=os.path.join(empty.dir, "bus.sock")))
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("no scanner found", r.stderr)

    def test_device_info_and_feeder(self):
        for what, config, feeder in [("paper in the feeder", {}, "feeder: paper loaded"),
                                     ("feeder empty", {"feeder_status": 5}, "feeder: empty")]:
            with self.subTest(what), scanner_tcp(config) as sim:
                with open(sim.ready) as f:
                    port = f.read().strip()
                r = self.scan("net://127.0.0.1:" + port, "--info")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(feeder, r.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "pages")))

    def test_failures(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
        s.close()
        cases = [
            ("nobody listens", ["net://127.0.0.1:%d" % closed], "engine status"),
            ("unknown device form", ["lpt://1"], "device is net://"),
            ("bad port", ["net://127.0.0.1:99999"], "bad port"),
            ("bad resolution", ["net://127.0.0.1:1", "--resolution", "seventy"], "bad resolution"),
            ("bad size", ["net://127.0.0.1:1", "--size", "240"], "bad size"),
            ("location id not in hexadecimal", ["usb=12g4"], "bad USB location id"),
            ("location id too long", ["usb=0x123456789"], "bad USB location id"),
            ("location id 0", ["usb=0"], "bad USB location id"),
            ("a device with --list", ["usb=1100000", "--list", "usb"], "--list takes no device"),
        ]
        for what, args, text in cases:
            with self.subTest(what):
                r = self.scan(*args)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(text, r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
