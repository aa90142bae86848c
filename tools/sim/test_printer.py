#!/usr/bin/python3
"""Checks of the simulated printer's own behaviour (tools/sim/printer.py)."""

import json
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printer  # noqa: E402
import usbbus  # noqa: E402

# An ACL request of command 0xA003 without payload, as the host sends it.
REQUEST = bytes.fromhex(
    "1b252d31323334355840504a4c20454e544552204c414e47554147453d41434c0d0a"
    "00aca0030010" + "00" * 10 + "1b252d313233343558")


class StatusTable(unittest.TestCase):
    def test_requests_pick_blocks(self):
        logic = printer.PrinterLogic({"blocks": {"color2": "0102", "audit": "aa"}})
        cases = [((0x01, 0, 400), 320), ((0x00, 0, 400), 392),
                 ((0x00, 0, 100), 100), ((0x11, 2, 10), 2), ((0x10, 0, 4), 1)]
        for (req, value, length), size in cases:
            with self.subTest(req=req, value=value):
                self.assertEqual(len(logic.status(req, value, length)), size)
        self.assertEqual(logic.status(0x11, 2, 10), b"\x01\x02")

    def test_unknown_request_stalls(self):
        logic = printer.PrinterLogic({})
        for req, value in [(0x02, 0), (0x11, 3), (0x01, 1)]:
            with self.subTest(req=req, value=value):
                with self.assertRaises(usbbus.UsbError) as err:
                    logic.status(req, value, 8)
                self.assertEqual(err.exception.name, "stall")

    def test_short_and_empty_replies(self):
        self.assertEqual(len(printer.PrinterLogic({"short_by": 20}).status(1, 0, 320)), 300)
        self.assertEqual(printer.PrinterLogic({"zero_reply": 1}).status(1, 0, 320), b"")

    def test_static_block_layout(self):
        block = printer.default_static("SN42")
        self.assertEqual(block[0:8], b"V1.02\x00\x00\x00")
        self.assertEqual(block[84:89], b"SN42\x00")
        self.assertEqual(block[116:120], bytes([192, 168, 7, 20]))
        self.assertEqual(struct.unpack_from("<I", block, 120)[0], 1234)


class AclRequests(unittest.TestCase):
    def test_rc4_known_vector(self):
        self.assertEqual(printer.rc4(b"Key", b"Plaintext").hex(), "bbf316e8d940af0ad3")

    def test_split_and_joined_requests(self):
        table = {"acl": [{"cmd": 0xA003, "reply": "00aca003"}]}
        cases = [
            ("whole", [REQUEST], 1),
            ("byte by byte", [REQUEST[i:i + 1] for i in range(len(REQUEST))], 1),
            ("noise first", [b"\x00garbage", REQUEST], 1),
            ("two at once", [REQUEST + REQUEST], 2),
        ]
        for name, chunks, count in cases:
            with self.subTest(name):
                logic = printer.PrinterLogic(table)
                replies = []
                for chunk in chunks:
                    replies += logic.feed(chunk)
                self.assertEqual(replies, [b"\x00\xac\xa0\x03"] * count)

    def test_unknown_command_gets_no_answer(self):
        self.assertEqual(printer.PrinterLogic({"acl": []}).feed(REQUEST), [])

    def test_reply_data_is_enciphered_and_payload_deciphered(self):
        key = "k" * 256
        payload = printer.rc4(key.encode(), b"hi")
        req = REQUEST[:50] + payload + REQUEST[50:]
        logic = printer.PrinterLogic({"acl_key": key, "acl": [
            {"cmd": 0xA003, "head": "00" * 16, "data": "deadbeef"}]})
        reply = logic.feed(req)[0]
        self.assertEqual(reply[:16], bytes(16))
        self.assertEqual(printer.rc4(key.encode(), reply[16:]), bytes.fromhex("deadbeef"))

    def test_parts_are_transfers_of_their_own(self):
        table = {"acl": [{"cmd": 0xA003, "parts": ["00aca003", "", "0102"]}]}
        logic = printer.PrinterLogic(table)
        self.assertEqual(logic.feed_parts(REQUEST), [[b"\x00\xac\xa0\x03", b"", b"\x01\x02"]])
        self.assertEqual(logic.commands, 1)
        # Over TCP the parts are one stream.
        self.assertEqual(printer.PrinterLogic(table).feed(REQUEST), [b"\x00\xac\xa0\x03\x01\x02"])


UEL = b"\x1b%-12345X"
POSTSCRIPT = b"%!PS-Adobe-3.0\n%%Pages: 2\n%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n%%EOF\n"
# A PostScript job wrapped in PJL as CUPS's filters write it for a PPD with
# JCL lines.
PJL_JOB = (UEL + b"@PJL\n@PJL JOB NAME = \"t\"\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + POSTSCRIPT
           + UEL + b"@PJL\n@PJL RDYMSG DISPLAY = \"\"\n@PJL EOJ\n" + UEL)


class PrintJobs(unittest.TestCase):
    def feed(self, chunks, config=None, close=False):
        notes = []
        logic = printer.PrinterLogic(dict(config or {}, acl=[{"cmd": 0xA003, "reply": "00aca003"}]))
        logic.note = notes.append
        logic.jobs.note = notes.append
        replies = []
        for chunk in chunks:
            replies += logic.feed(chunk)
        if close:
            logic.close()
        return [n for n in notes if n["op"] == "job"], replies

    def test_jobs_are_cut_from_the_stream(self):
        pjl = {"pjl": True, "language": "POSTSCRIPT", "name": "t", "postscript": True, "pages": 2, "ended": "eoj",
               "bytes": len(PJL_JOB)}
        bare = {"pjl": False, "language": None, "name": None, "postscript": True, "pages": 2, "ended": "ctrl-d"}
        cases = [
            ("PJL job whole", [PJL_JOB], [pjl], 0),
            ("PJL job byte by byte", [PJL_JOB[i:i + 1] for i in range(len(PJL_JOB))], [pjl], 0),
            ("two jobs and a request between", [PJL_JOB + REQUEST + PJL_JOB[:40], PJL_JOB[40:]], [pjl, pjl], 1),
            ("PostScript ended by Ctrl-D", [b"\x04" + POSTSCRIPT + b"\x04"],
             [dict(bare, bytes=len(POSTSCRIPT) + 1)], 0),
            ("noise before a request", [b"\x00garbage", REQUEST],
             [{"pjl": False, "postscript": False, "pages": 0, "ended": "uel", "bytes": 8}], 1),
        ]
        for name, chunks, expected, reply_count in cases:
            with self.subTest(name):
                jobs, replies = self.feed(chunks)
                self.assertEqual(len(replies), reply_count)
                self.assertEqual([{k: j[k] for k in e} for j, e in zip(jobs, expected)], expected)
                self.assertEqual([j["job"] for j in jobs], list(range(1, len(expected) + 1)))

    def test_job_without_an_end_waits_for_the_connection_to_close(self):
        jobs, _ = self.feed([PJL_JOB[:-len(UEL)]])
        self.assertEqual(jobs, [])
        jobs, _ = self.feed([PJL_JOB[:-len(UEL)]], close=True)
        self.assertEqual([(j["ended"], j["language"], j["bytes"]) for j in jobs],
                         [("closed", "POSTSCRIPT", len(PJL_JOB) - len(UEL))])

    def test_jobs_are_kept_in_the_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            jobs, _ = self.feed([PJL_JOB, PJL_JOB], {"jobs": folder})
            self.assertEqual(len(jobs), 2)
            for job in jobs:
                with open(job["file"], "rb") as f:
                    self.assertEqual(f.read(), PJL_JOB)
                with open(job["document"], "rb") as f:
                    self.assertEqual(f.read(), POSTSCRIPT)
            self.assertNotEqual(jobs[0]["file"], jobs[1]["file"])

    def test_print_port_records_each_connection(self):
        with tempfile.TemporaryDirectory() as folder:
            transcript = os.path.join(folder, "transcript")
            port_file = os.path.join(folder, "port")
            logic = printer.PrinterLogic({"transcript": transcript})
            threading.Thread(target=printer.serve_tcp, args=(logic, "127.0.0.1", 0, port_file),
                             daemon=True).start()
            for _ in range(500):
                if os.path.exists(port_file):
                    break
                time.sleep(0.01)
            with open(port_file) as f:
                port = int(f.read())
            # Sent as CUPS's socket backend sends: the job, then the end of
            # writing, then it waits for the printer to close.
            for data in (PJL_JOB, POSTSCRIPT):
                with socket.create_connection(("127.0.0.1", port)) as conn:
                    conn.sendall(data)
                    conn.shutdown(socket.SHUT_WR)
                    self.assertEqual(conn.recv(16), b"")
            with open(transcript) as f:
                jobs = [json.loads(line) for line in f]
            self.assertEqual([(j["job"], j["ended"], j["postscript"]) for j in jobs],
                             [(1, "eoj", True), (2, "closed", True)])


if __name__ == "__main__":
    unittest.main()
