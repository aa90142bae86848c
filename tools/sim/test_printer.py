#!/usr/bin/python3
"""Checks of the simulated printer's own behaviour (tools/sim/printer.py)."""

import os
import struct
import sys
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


if __name__ == "__main__":
    unittest.main()
