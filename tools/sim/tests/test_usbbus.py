#!/usr/bin/python3
"""usbbus.py as other simulators and tests use it: device classes loaded from
a file, the command line, the Python client and the peer check."""

import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
USBBUS = os.path.join(HERE, "..", "usbbus.py")
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testenv"))

import usbbus  # noqa: E402
from peer_process import require_peer, start_peer  # noqa: E402

DEVICE_FILE = textwrap.dedent('''
    import usbbus

    class Counter(usbbus.UsbDevice):
        """Answers vendor request 0x10 with the number of bulk OUT bytes seen."""
        product = "Counter"
        serial = "C-1"

        def control(self, xfer, rtype, req, value, index, data, length):
            if rtype == 0xC0 and req == 0x10:
                n = len(self.received[0x01])
                return n.to_bytes(4, "little")[:length]
            return super().control(xfer, rtype, req, value, index, data, length)

    usbbus.register_device_type("counter", Counter)
''')


class UsbBusProcessTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sock = os.path.join(self.dir.name, "bus")
        devfile = os.path.join(self.dir.name, "devices.py")
        with open(devfile, "w") as f:
            f.write(DEVICE_FILE)
        self.proc = start_peer(
            ["/usr/bin/python3", USBBUS, "serve", "--socket", self.sock,
             "--load", devfile, "--plug", 'counter:{"serial": "C-9"}'])
        for _ in range(200):
            if os.path.exists(self.sock):
                break
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.sock))

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.dir.cleanup()

    def cli(self, *args):
        return subprocess.run(["/usr/bin/python3", USBBUS, args[0], "--socket",
                               self.sock] + list(args[1:]),
                              capture_output=True, text=True, timeout=20)

    def test_socket_is_private(self):
        self.assertEqual(os.stat(self.sock).st_mode & 0o777, 0o600)

    def test_loaded_class_serves_transfers(self):
        client = usbbus.BusClient(self.sock)
        try:
            [dev] = client.list()
            self.assertEqual((dev["product"], dev["serial"]), ("Counter", "C-9"))
            client.call({"op": "bulk_out", "dev": dev["id"], "ep": 1,
                         "timeout": 1000}, b"abcdef")
            _, data = client.call({"op": "control", "dev": dev["id"],
                                   "type": 0xC0, "req": 0x10, "value": 0,
                                   "index": 0, "length": 4, "timeout": 1000})
            self.assertEqual(int.from_bytes(data, "little"), 6)
        finally:
            client.close()

    def test_command_line_plugs_and_unplugs(self):
        r = self.cli("plug", "loopback", '{"serial": "L-2"}', "--bus", "2",
                     "--ports", "1,3")
        self.assertEqual(r.returncode, 0, r.stderr)
        dev_id = int(r.stdout)
        listed = self.cli("list")
        self.assertIn('"L-2"', listed.stdout)
        self.assertEqual(self.cli("unplug", str(dev_id)).returncode, 0)
        again = self.cli("unplug", str(dev_id))
        self.assertEqual(again.returncode, 1)
        self.assertIn("no_device", again.stderr)

    def test_bad_requests_get_error_names(self):
        client = usbbus.BusClient(self.sock)
        try:
            cases = [
                ({"op": "plug", "type": "nosuch"}, "not_found"),
                ({"op": "plug", "type": "loopback", "args": {"_cond": 1}}, "invalid_param"),
                ({"op": "plug", "type": "loopback", "args": {"descriptor": 1}}, "invalid_param"),
                ({"op": "plug", "type": "loopback", "args": {"vendor_id": "x"}}, "invalid_param"),
                ({"op": "plug", "type": "loopback", "ports": [0]}, "invalid_param"),
                ({"op": "bulk_in", "dev": 1, "ep": 0x01, "length": 4, "timeout": 10}, "invalid_param"),
                ({"op": "bulk_in", "dev": 99, "ep": 0x81, "length": 4, "timeout": 10}, "no_device"),
                ({"op": "claim", "dev": 1, "iface": "0"}, "invalid_param"),
                ({"op": "frobnicate"}, "not_supported"),
            ]
            for req, name in cases:
                with self.assertRaises(usbbus.UsbError, msg=str(req)) as cm:
                    client.call(req)
                self.assertEqual(cm.exception.name, name, str(req))
        finally:
            client.close()

    def test_other_users_are_refused(self):
        require_peer(self, os.getuid() == 0, "needs root to act as another user")
        os.chmod(self.dir.name, 0o755)
        os.chmod(self.sock, 0o666)   # only the peer check stands in the way
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.setgid(65534)
                os.setuid(65534)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(5)
                s.connect(self.sock)        # the file system lets us in
                code = 2
                s.sendall(usbbus.encode_frame({"op": "list", "id": 1}))
                code = 0 if s.recv(100) == b"" else 3
            except ConnectionError:
                code = 0 if code == 2 else 4   # closed on us: refused
            except OSError:
                pass
            os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


class StartTest(unittest.TestCase):
    """The socket's path appears only once the bus listens: a client that
    connects as soon as it sees the path is let in, however slowly the bus
    comes to listening."""

    def test_path_appears_listening(self):
        class SlowListen(socket.socket):
            def listen(self, backlog):
                time.sleep(0.3)
                super().listen(backlog)

        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "bus")
            bus = usbbus.UsbBus(path)
            real = usbbus.socket.socket
            usbbus.socket.socket = SlowListen
            started = threading.Thread(target=bus.start)
            try:
                started.start()
                for _ in range(400):
                    if os.path.exists(path):
                        break
                    time.sleep(0.005)
                client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    client.connect(path)
                finally:
                    client.close()
            finally:
                started.join()
                usbbus.socket.socket = real
                bus.stop()


class ReadTest(unittest.TestCase):
    """One IN read against what the device holds, served after its
    deadline passed (as a descheduled bus thread serves it)."""

    def test_read_served_late(self):
        held = b"\x5e\xc2\xe7"
        cases = [
            # (bytes held, how the read was ended, result or error name)
            ("held bytes are handed over", held, None, held),
            ("an empty pipe times out", None, None, "timeout"),
            ("an aborted read takes nothing", held, "aborted", "aborted"),
        ]
        for name, pending, cancelled, expected in cases:
            with self.subTest(name):
                dev = usbbus.UsbDevice()
                dev.present = True
                if pending:
                    dev.push_in(0x81, pending)
                xfer = usbbus.Transfer(dev, 100)
                xfer.deadline = time.monotonic() - 1.0
                xfer.cancelled = cancelled
                if isinstance(expected, bytes):
                    self.assertEqual(dev.wait_in(xfer, 0x81, 512), expected)
                    continue
                with self.assertRaises(usbbus.UsbError) as cm:
                    dev.wait_in(xfer, 0x81, 512)
                self.assertEqual(cm.exception.name, expected)
                # What the aborted read left is there for the next one.
                if pending:
                    self.assertEqual(dev.wait_in(usbbus.Transfer(dev, 100), 0x81, 512), pending)


class HoldTest(unittest.TestCase):
    """Reads of an endpoint the bus holds wait, their time-out running, and
    are served when the bus is told to serve the endpoint again."""

    def test_held_reads_are_served_late(self):
        cases = [
            # (what, bytes the device has, what happens while held, result or error name)
            ("bytes the device has are handed over late", b"abc", None, b"abc"),
            ("an empty pipe ends by its time-out once served", b"", None, "timeout"),
            ("a device unplugged while the read waits", b"abc", "unplug", "no_device"),
        ]
        for what, pending, event, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                bus = usbbus.UsbBus(os.path.join(d, "bus")).start()
                control = reader = None
                try:
                    dev_id = bus.plug(usbbus.LoopbackDevice())
                    control = usbbus.BusClient(bus.path)
                    reader = usbbus.BusClient(bus.path)
                    control.call({"op": "hold", "dev": dev_id, "ep": 0x81})
                    if pending:
                        control.call({"op": "bulk_out", "dev": dev_id, "ep": 0x01, "timeout": 1000}, pending)
                    outcome = {}

                    def read():
                        try:
                            outcome["data"] = reader.call({"op": "bulk_in", "dev": dev_id, "ep": 0x81,
                                                           "length": 512, "timeout": 20})[1]
                        except usbbus.UsbError as e:
                            outcome["error"] = e.name
                    t = threading.Thread(target=read)
                    t.start()
                    for _ in range(1000):
                        if control.call({"op": "waiting", "dev": dev_id, "ep": 0x81})[0]["waiting"]:
                            break
                        time.sleep(0.01)
                    self.assertEqual(control.call({"op": "waiting", "dev": dev_id, "ep": 0x81})[0]["waiting"], 1)
                    time.sleep(0.05)  # past the read's own 20 ms
                    self.assertTrue(t.is_alive())
                    if event == "unplug":
                        bus.unplug(dev_id)
                    else:
                        self.assertEqual(control.call({"op": "serve", "dev": dev_id, "ep": 0x81})[0]["waited"], 1)
                    t.join(10)
                    if isinstance(expected, bytes):
                        self.assertEqual(outcome.get("data"), expected)
                    else:
                        self.assertEqual(outcome.get("error"), expected)
                finally:
                    for c in (control, reader):
                        if c:
                            c.close()
                    bus.stop()


if __name__ == "__main__":
    unittest.main()
