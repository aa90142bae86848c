#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ (one folder per fuzz entry).

Each seed is a small well-formed input of the entry's format, plus the inputs
that once broke the suite (named "repro-*"). Run from anywhere; existing
files of the same name are replaced, others are left alone.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def deep(n):
    return '{"printer_info":' + "[" * n + "]" * n + "}"


# --- simulated USB bus frames -------------------------------------------------
DEVICE = {"id": 7, "bus": 2, "ports": [1, 3], "address": 5, "vid": 0x34FA, "pid": 0x1001,
          "manufacturer": "orvane", "product": "orvane P1", "serial": "SN123",
          "interfaces": [{"number": 0, "alternate": 0, "class": 7, "subclass": 1, "protocol": 2,
                          "endpoints": [{"address": 1, "type": "bulk", "max_packet": 512},
                                        {"address": 129, "type": "bulk", "max_packet": 512}]}]}


def frame(obj, payload=b""):
    text = json.dumps(obj).encode() if not isinstance(obj, bytes) else obj
    return struct.pack(">II", len(text), len(payload)) + text + payload


put("usb_sim_frame_fuzz", "snapshot", frame({"event": "snapshot", "devices": [DEVICE]}))
put("usb_sim_frame_fuzz", "arrived", frame({"event": "arrived", "device": DEVICE}))
put("usb_sim_frame_fuzz", "left", frame({"event": "left", "dev": 7}))
put("usb_sim_frame_fuzz", "bus-lost", frame({"event": "bus_lost"}))
put("usb_sim_frame_fuzz", "reply-list", frame({"id": 3, "devices": [DEVICE]}))
put("usb_sim_frame_fuzz", "reply-error", frame({"id": 4, "error": "stall"}, b"\x01\x02"))
put("usb_sim_frame_fuzz", "reply-payload", frame({"id": 5, "done": 4}, b"ping"))
# The client's event thread once threw on an "event" that is not a text.
put("usb_sim_frame_fuzz", "repro-event-number", frame({"event": 5}))
put("usb_sim_frame_fuzz", "repro-event-null", frame(b'{"event": null, "dev": 7}'))
put("usb_sim_frame_fuzz", "repro-event-array", frame({"event": ["left"], "dev": 7}))

# --- USB string descriptors ---------------------------------------------------
def sd(text_units):
    body = b"".join(struct.pack("<H", u) for u in text_units)
    return bytes([2 + len(body), 3]) + body


put("usb_string_descriptor_fuzz", "ascii", sd([ord(c) for c in "orvane KM3190DN"]))
put("usb_string_descriptor_fuzz", "pair", sd([0xD83D, 0xDE00, 0x41]))
put("usb_string_descriptor_fuzz", "lone-surrogate", sd([0xDC00, 0x41, 0xD800]))
put("usb_string_descriptor_fuzz", "languages", bytes([4, 3, 0x09, 0x04]))
put("usb_string_descriptor_fuzz", "length-past-end", bytes([254, 3, 0x41, 0]))
put("usb_string_descriptor_fuzz", "odd-length", bytes([5, 3, 0x41, 0, 0x42]))

# --- settings -------------------------------------------------------------------
put("settings_fuzz", "typical", json.dumps({
    "AuthDataKey": "k" * 256,
    "SnmpFallbackCredentials": {"1": {"version": 2, "name": "public"},
                                "4": {"version": 4, "name": "u", "auth": "a", "priv": "p"}},
    "snmp": {"v3": {"authPassword": "x"}}, "a.b.c": 1, "flag": True, "ratio": 1.5}, indent=1))
put("settings_fuzz", "not-object", "[1, 2, 3]")
put("settings_fuzz", "deep", '{"a":' + "[" * 2000 + "]" * 2000 + "}")

# --- string tables ----------------------------------------------------------------
STRINGS = '/* comment */\n"Hello" = "Bonjour";\n// line\n"Quote \\"x\\"" = "a\\nb\\u00e9";\nword = other;\n"k";\n'
put("kit_strings_fuzz", "utf8", STRINGS)
put("kit_strings_fuzz", "utf8-bom", b"\xef\xbb\xbf" + STRINGS.encode())
put("kit_strings_fuzz", "utf16le", b"\xff\xfe" + STRINGS.encode("utf-16-le"))
put("kit_strings_fuzz", "utf16be", b"\xfe\xff" + STRINGS.encode("utf-16-be"))
put("kit_strings_fuzz", "unterminated", '"a" = "b')

# --- product.cfg ---------------------------------------------------------------------
with open(os.path.join(ROOT, "resources", "product.cfg"), "rb") as f:
    PRODUCT = f.read()
PROJECT = json.dumps({"printer_info": [{"device_name": "KP-9000", "series_name": "9346", "supportWifi": 1}],
                      "usb_printer": {"vid_pids": {"0x34FA": ["0x9000"]}}, "version": 3}).encode()


def pair(first, second):
    if isinstance(first, str):
        first = first.encode()
    if isinstance(second, str):
        second = second.encode()
    return struct.pack("<H", len(first)) + first + second


put("kit_product_cfg_fuzz", "merge", pair(PRODUCT, PROJECT))
put("kit_product_cfg_fuzz", "merge-objects", pair('{"a": {"x": 1}, "b": [1]}', '{"a": {"y": 2}, "b": {"z": 3}}'))
# The merge once copied and printed a document nested 10,000 deep (stack overflow).
put("kit_product_cfg_fuzz", "repro-deep-source", pair(PRODUCT, deep(10000)))
put("kit_product_cfg_fuzz", "repro-deep-working-copy", pair('{"a":' + "[" * 10000 + "]" * 10000 + "}", PROJECT))

# --- the kit's ACL payloads: 0xFF0F address replies, reply heads, set-Wi-Fi ---------
def address_reply(ipv4=b"", ipv6=b"", further=b"", size=176):
    data = bytearray(size)
    for offset, text in ((0, ipv4), (48, ipv6), (112, further)):
        data[offset:offset + len(text)] = text[:max(0, size - offset)]
    return bytes(data[:size])


def acl_head(command, result, length):
    return b"\x00\xac" + struct.pack(">HHH", command, result, length) + bytes(8)


put("kit_wifi_payload_fuzz", "address-ipv4", b"\0" + address_reply(b"192.168.1.20"))
put("kit_wifi_payload_fuzz", "address-ipv6", b"\0" + address_reply(b"0.0.0.0.0", b"fe80::1"))
put("kit_wifi_payload_fuzz", "address-further", b"\0" + address_reply(b"", b"", b"2001:db8::7"))
put("kit_wifi_payload_fuzz", "address-short", b"\0" + b"10.0.0.1")
put("kit_wifi_payload_fuzz", "address-16-bytes", b"\0" + b"10.0.0.1".ljust(16, b"\0"))
put("kit_wifi_payload_fuzz", "address-not-utf8", b"\0" + address_reply(b"10.0.0.\xff", b"fe80::\xc0"))
put("kit_wifi_payload_fuzz", "head-capability", b"\1" + acl_head(0xFF81, 1, 2) + b"\0\1")
put("kit_wifi_payload_fuzz", "head-set-wifi", b"\1" + acl_head(0xFF80, 1, 0))
put("kit_wifi_payload_fuzz", "head-address", b"\1" + acl_head(0xFF0F, 0, 176) + address_reply(b"10.0.0.9"))
put("kit_wifi_payload_fuzz", "head-not-acl", b"\1" + b"\x00\xab" + bytes(14))
put("kit_wifi_payload_fuzz", "payload-lanyard", b"\2\5" + bytes([6]) + b"office" + b"secret-pass")
put("kit_wifi_payload_fuzz", "payload-installer", b"\2\xff" + bytes([32]) + b"n" * 32 + b"p" * 31)
put("kit_wifi_payload_fuzz", "payload-high-bytes", b"\2\xff" + bytes([32]) + b"n" * 31 + b"o"
    + b"pp\xb1ppppp*" + bytes(7) + b"p" * 15)
put("kit_wifi_payload_fuzz", "payload-refusal-words", b"\2\x20" + bytes([51])
    + b"2 bytes; the printer takes at \0s 40 btyes; thppppri" + b"nter takes at")
put("kit_wifi_payload_fuzz", "payload-too-long", b"\2\5" + bytes([33]) + "é".encode() * 16 + b"x" + b"p" * 32)

put("qmcom_product_fuzz", "product.cfg", PRODUCT)
put("qmcom_product_fuzz", "deep", deep(20000))

# --- discovery replies ---------------------------------------------------------------
def dns_name(dotted):
    out = b""
    for label in dotted.split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\x00"


def rr(owner, rtype, rdata):
    return dns_name(owner) + struct.pack(">HHIH", rtype, 0x8001, 4500, len(rdata)) + rdata


service = "KM3190DN._ipp._tcp.local"
txt = b"".join(bytes([len(s)]) + s for s in [b"txtvers=1", b"ty=orvane KM3190DN", b"usb_MDL=KM3190DN"])
answers = [rr("_ipp._tcp.local", 12, dns_name(service)),
           rr(service, 33, struct.pack(">HHH", 0, 0, 631) + dns_name("km3190.local")),
           rr(service, 16, txt),
           rr("km3190.local", 1, bytes([10, 213, 0, 2])),
           rr("km3190.local", 28, bytes(15) + b"\x02")]
mdns = struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)
put("qmcom_discovery_reply_fuzz", "mdns-v4", b"\x00" + mdns)
put("qmcom_discovery_reply_fuzz", "mdns-v6", b"\x01" + mdns)
loop = struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 1, 2) + b"\xc0\x0c"
put("qmcom_discovery_reply_fuzz", "mdns-pointer-loop", b"\x00" + loop)
attrs = b"(printer-name=Office),(x-mac-addr=0011223344AA),(SN=ABC123),(x-1284-device-id=MFG:orvane;MDL:KM3190DN;CMD:X)"
slp = bytes([2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34]) + struct.pack(">H", 2) + b"en" + struct.pack(">HH", 0, len(attrs)) + attrs + b"\x00"
slp = slp[:2] + len(slp).to_bytes(3, "big") + slp[5:]
put("qmcom_discovery_reply_fuzz", "slp", b"\x02" + slp)


def ber(tag, body):
    n = len(body)
    if n < 128:
        return bytes([tag, n]) + body
    lb = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(lb)]) + lb + body


def oid(text):
    parts = [int(p) for p in text.split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        enc = [p & 0x7F]
        p >>= 7
        while p:
            enc.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(enc)
    return ber(0x06, out)


binds = b"".join(ber(0x30, oid(o) + ber(0x04, v)) for o, v in [
    ("1.3.6.1.2.1.1.1.0", b"orvane KM3190DN"), ("1.3.6.1.2.1.1.5.0", b"km3190"),
    ("1.3.6.1.2.1.25.3.2.1.3.1", b"orvane KM3190DN")])
pdu = ber(0xA2, ber(0x02, b"\x01") + ber(0x02, b"\x00") + ber(0x02, b"\x00") + ber(0x30, binds))
snmp = ber(0x30, ber(0x02, b"\x01") + ber(0x04, b"public") + pdu)
put("qmcom_discovery_reply_fuzz", "snmp", b"\x03" + struct.pack("<i", 1) + snmp)

# --- ACL and credential replies ------------------------------------------------------
for kind in (0, 2, 3, 5, 9, 11):
    head = bytearray(16)
    head[4], head[5] = 0, 1
    data = bytes(range(64))
    if 5 <= kind <= 8:
        head[6:10] = struct.pack(">I", len(data))
    elif kind != 11:
        head[6:8] = struct.pack(">H", len(data))
    put("qmcom_acl_reply_fuzz", f"acl-kind-{kind}", bytes([kind << 1]) + bytes(head) + data)
put("qmcom_acl_reply_fuzz", "credentials-256", b"\x01" + bytes(range(256)))
put("qmcom_acl_reply_fuzz", "credentials-387", b"\x01" + bytes(i & 0xFF for i in range(387)))
put("qmcom_acl_reply_fuzz", "credentials-short", b"\x01" + bytes(100))

# --- status blobs ------------------------------------------------------------------------
for kind, size in ((0, 320), (1, 320), (2, 256), (3, 512)):
    put("module_9346_fuzz", f"kind-{kind}", bytes([kind]) + bytes((i * 7) & 0xFF for i in range(size)))

# --- framework text helpers ----------------------------------------------------------------
put("qmcom_framework_text_fuzz", "regex", b"\x00" + bytes([len(b"[a-z]+\\d+")]) + b"[a-z]+\\d+" + b"abc123")
# A caller's stacked-quantifier pattern once ran for minutes on a 4-character text.
pat = b"(((((a*)*)*)*)*)*b"
put("qmcom_framework_text_fuzz", "repro-regex-stacked", b"\x00" + bytes([len(pat)]) + pat + b"aaaa")
pat = b"(a|a)*b"
put("qmcom_framework_text_fuzz", "repro-regex-alternation", b"\x00" + bytes([len(pat)]) + pat + b"a" * 40 + b"!")
put("qmcom_framework_text_fuzz", "addresses", b"\x01fe80::1%en0")
put("qmcom_framework_text_fuzz", "url", b"\x02a%20b%E6%97%A5%zz")
put("qmcom_framework_text_fuzz", "model", b"\x03My Orvane XY-100 Series")
put("qmcom_framework_text_fuzz", "bytes", b"\x04\xff\xfeSGVsbG8=\x00")
put("qmcom_framework_text_fuzz", "cfg", b"\x05" + PRODUCT)
put("qmcom_framework_text_fuzz", "repro-cfg-deep", b"\x05" + deep(10000).encode())

# --- scan engine -----------------------------------------------------------------------------
COOKIE = 0x41535001


def a3_header(status, length):
    # Reply header: cookie, direction 0x80 (device), status, data length.
    return struct.pack("<IHHI", COOKIE, 0x80, status, length)


def data_header(lines, pixels, data_type=1, status=0):
    return (struct.pack("<IHHIBBBx", COOKIE, 0x80, status, 32 + lines * pixels, data_type, 0, 1)
            + struct.pack("<IIII", 0, lines, pixels, pixels))


put("swlld_a3_reply_fuzz", "feeder", b"\x00" + a3_header(0, 16) + struct.pack("<IIII", 1, 0, 0, 0))
put("swlld_a3_reply_fuzz", "read-buf", b"\x01" + a3_header(0, 16) + bytes(range(16)))
put("swlld_a3_reply_fuzz", "data-header", b"\x02" + data_header(100, 300))
put("swlld_a3_reply_fuzz", "lock-busy", b"\x03" + a3_header(0, 0) + a3_header(0, 0) + a3_header(33, 0))
put("swlld_a3_reply_fuzz", "mixed", b"\x1b" + a3_header(0, 0) + a3_header(0, 0) + data_header(2, 8)
    + a3_header(0, 16) + bytes(16) + a3_header(0, 16) + struct.pack("<IIII", 0, 0, 0, 0))

req = bytes([2, 6]) + bytes(10)
slp = bytes([2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]) + struct.pack(">H", 2) + b"en" + struct.pack(">HH", 0, len(attrs)) + attrs + b"\x00"
put("swlld_slp_reply_fuzz", "attrs", slp)
put("swlld_slp_reply_fuzz", "short", slp[:20])

PARAM_SIZE = 1108


def scan_param(color, width, height, res_index=4):
    p = bytearray(PARAM_SIZE)
    p[1] = color                  # colorMode
    struct.pack_into("<HH", p, 4, res_index, res_index)  # the entry maps 0..4 to 75..300 dpi
    struct.pack_into("<ii", p, 20, width, height)
    return bytes(p)


with tempfile.TemporaryDirectory() as tmp:
    ppm = os.path.join(tmp, "page.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 64 48 255\n" + bytes((x * 4) & 0xFF for y in range(48) for x in range(64 * 3)))
    try:
        jpeg = subprocess.run(["cjpeg", "-quality", "50", ppm], check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        jpeg = b""
if jpeg:
    put("swlld_a3_page_fuzz", "jpeg-color", scan_param(4, 64, 48) + b"\x00" + jpeg)
    put("swlld_a3_page_fuzz", "jpeg-gray", scan_param(1, 64, 40, 0) + b"\x00" + jpeg)
put("swlld_a3_page_fuzz", "raw-gray", scan_param(1, 64, 48) + b"\x01" + struct.pack("<IB", 64, 1) + bytes(64 * 48))
put("swlld_a3_page_fuzz", "raw-color", scan_param(4, 32, 32) + b"\x01" + struct.pack("<IB", 40, 2) + bytes(range(256)) * 15)


# --- base command family: a whole job as the device sends it ---------------------------------
sys.path.insert(0, os.path.join(ROOT, "tools", "sim"))
from scanner_base import block as base_block, data_header as base_data_header, default_settings  # noqa: E402


def base_image(datatype, lines, pixels, depth, side=0, offset=0):
    image = bytes((i * 7) & 0xFF for i in range(lines * pixels * depth))
    return (base_block(5, side, length=24 + len(image))
            + base_data_header(datatype, offset, lines, 8 * min(depth, 3), pixels) + image)


def base_job(paper_query, sheets):
    """Replies from the lock to the start (the M scanner asks for the
    feeder's paper before a feeder job), the job's packets (sheets: lists of
    packets), the job end and the unlock reply."""
    settings = default_settings()
    out = base_block(0)
    if paper_query:
        out += base_block(15, value=1)
    out += base_block(8) + base_block(6) + settings + base_block(7) + base_block(2)
    out += base_block(9, length=100) + settings
    for packets in sheets:
        out += base_block(10) + base_block(11) + b"".join(packets) + base_block(14) + base_block(13)
    return out + base_block(12) + base_block(1)


put("swlld_base_job_fuzz", "m-feeder-raw",
    b"\x04" + base_job(True, [[base_image(0, 64, 64, 3), base_image(0, 56, 64, 3, offset=64)]]))
put("swlld_base_job_fuzz", "m-gray-xrgb", b"\x14" + base_job(True, [[base_image(1, 120, 64, 4)]]))
put("swlld_base_job_fuzz", "m-two-sided-spool",
    b"\x08" + base_job(True, [[base_image(0, 120, 64, 3), base_image(0, 120, 64, 3, side=1)]] * 2))
put("swlld_base_job_fuzz", "m-manual-duplex",
    b"\x0c" + base_job(True, [[base_image(2, 120, 64, 1)], [base_block(27), base_block(28)],
                              [base_image(2, 120, 64, 1)]]))
put("swlld_base_job_fuzz", "m-abort", b"\x04" + base_job(True, [[base_image(0, 120, 64, 3), base_block(4, status=3)]]))
put("swlld_base_job_fuzz", "base-two-sided-turned",
    b"\x2a" + base_job(False, [[base_image(0, 120, 64, 3)], [base_image(0, 120, 64, 3)]]))
# The device ends the job inside a page it started (the reader waited for it forever).
put("swlld_base_job_fuzz", "repro-job-ends-in-page",
    b"\x11" + base_job(False, [])[:-64] + base_block(10) + base_block(11) + base_block(12) + base_block(1))
# The device ends the job before any page (the reader waited forever).
put("swlld_base_job_fuzz", "repro-job-without-a-page", b"\x11" + base_job(False, []))
# A raw block whose data header claims far more pixels than its bytes hold (sized a buffer from the claim).
put("swlld_base_job_fuzz", "repro-block-claims-more-pixels",
    b"\x14" + base_job(True, [[base_block(5, length=24 + 300) + base_data_header(0, 0, 0x7FFFFFFF, 24, 0x7FFFFFFF) + bytes(300)]]))
if jpeg:
    jpeg_block = base_block(5, length=24 + len(jpeg)) + base_data_header(15, 0, 0, 24, 0) + jpeg
    put("swlld_base_job_fuzz", "base-flatbed-jpeg", b"\x02" + base_job(False, [[jpeg_block]]))
    put("swlld_base_job_fuzz", "m-gray-jpeg", b"\x11" + base_job(False, [[jpeg_block]]))


# --- scanner manager -------------------------------------------------------------------------
def sm_read(status, data=b"", page_end=False, job_end=False):
    return struct.pack("<BBH", status, (1 if page_end else 0) | (2 if job_end else 0), len(data)) + data


def sm_header(bits, bpl, ppl, lines, origin=1, jpeg=False):
    h = bytearray(128)
    h[0] = 1 if jpeg else 0
    h[2] = bits
    struct.pack_into("<III", h, 20, bpl, ppl, lines)
    h[39] = origin
    return bytes(h)


put("scannermanager_scan_fuzz", "colour-page",
    bytes([2, 0, 0x50]) + sm_read(243, sm_header(24, 60, 20, 10)) + sm_read(255)
    + sm_read(0, bytes(range(200)) * 3, True, True))
put("scannermanager_scan_fuzz", "bw-halftone-two-pages",
    bytes([0, 2, 0x01]) + (sm_read(243, sm_header(8, 16, 16, 8, 2)) + sm_read(0, bytes(128), True)) * 2
    + sm_read(0, b"", True, True))
put("scannermanager_scan_fuzz", "manual-duplex",
    bytes([1, 3, 0x0e]) + sm_read(243, sm_header(8, 32, 32, 4)) + sm_read(25, bytes(64)) + sm_read(26, bytes(64), True)
    + sm_read(0, b"", True, True))
put("scannermanager_scan_fuzz", "jpeg-page",
    bytes([1, 0, 0]) + sm_read(243, sm_header(8, 64, 64, 48, 1, True)) + sm_read(0, jpeg[:4000], True, True))
put("scannermanager_scan_fuzz", "header-too-wide",
    bytes([2, 0, 0]) + sm_read(243, sm_header(24, 0x7FFFFFFF, 0x10000000, 0xFFFFFFFF)))
put("scannermanager_device_text_fuzz", "usb", "usb://34fa/3190/1100000/scan_safe")
put("scannermanager_device_text_fuzz", "net-v6", "net://[fe80::1%en0]:9200")
put("scannermanager_device_text_fuzz", "net-long", "net://" + "9" * 200)
put("scannermanager_device_text_fuzz", "device-id", "LID:1a;MDL:" + "K" * 80)

# --- command filter ------------------------------------------------------------------------------
put("commandfilter_text_fuzz", "device-id", b"\x00MFG:Kelmar;MDL:orvane%20KP-3100DN%20series;CMD:PJL;")
put("commandfilter_text_fuzz", "device-id-bad-escape", b"\x00MDL:KP%2;MDL:a:b:c;;")
put("commandfilter_text_fuzz", "cfg", b"\x01" + PRODUCT)
put("commandfilter_text_fuzz", "cfg-deep", b"\x01" + deep(10000).encode())
put("commandfilter_text_fuzz", "status", b'\x02{"c_toner_remain": 80, "m_toner_remain": "70", "y_toner_remain": 6.5e300,'
    b' "k_toner_remain": true}')
put("commandfilter_text_fuzz", "status-not-object", b"\x02[1, 2, 3]")
put("commandfilter_text_fuzz", "service", b"\x03Kelmar kvt3190 series 1A2B3C._ipp._tcp.local.")

# --- status monitor: byte 0 picks the road -------------------------------------------------------
# 0 test message (Base64 of AES-256-CBC under the fuzz entry's key and IV),
# 1 settings message, 2 an IPP answer of cupsd, 3 a test message's plain JSON.
LOOKOUT_KEY, LOOKOUT_IV = b"0123456789abcdef0123456789abcdef", b"fedcba9876543210"


def lookout_status(status_list, **extra):
    return json.dumps(dict({"device_name": "KX-100", "status_list": status_list}, **extra)).encode()


def lookout_encrypt(plain):
    try:
        return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-base64", "-K", LOOKOUT_KEY.hex(),
                               "-iv", LOOKOUT_IV.hex()], input=plain, check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return b""


def ipp_attr(tag, name, value):
    return bytes([tag]) + struct.pack(">H", len(name)) + name.encode() + struct.pack(">H", len(value)) + value


def ipp_answer(status, groups):
    """An IPP/2.0 answer: (group tag, [attributes]) in order; an attribute
    with an empty name continues the previous one as a further value."""
    out = struct.pack(">BBHI", 2, 0, status, 1)
    out += bytes([0x01]) + ipp_attr(0x47, "attributes-charset", b"utf-8") \
        + ipp_attr(0x48, "attributes-natural-language", b"en")
    for tag, attrs in groups:
        out += bytes([tag]) + b"".join(attrs)
    return out + b"\x03"


def ipp_int(name, n, tag=0x21):
    return ipp_attr(tag, name, struct.pack(">i", n))


def job_event(sub, seq, state, job):
    return (0x07, [ipp_int("notify-subscription-id", sub), ipp_int("notify-sequence-number", seq),
                   ipp_attr(0x44, "notify-subscribed-event", b"job-state-changed"),
                   ipp_int("notify-job-id", job), ipp_int("job-state", state, 0x23)])


def subscription(sub, owner, data):
    return (0x06, [ipp_int("notify-subscription-id", sub), ipp_attr(0x42, "notify-subscriber-user-name", owner),
                   ipp_attr(0x30, "notify-user-data", data)])


encrypted = lookout_encrypt(lookout_status([{"status_id": "0x30100011", "seq": 1}], k_toner_remain=30))
if encrypted:
    put("lookout_message_fuzz", "test-message", b"\x00" + encrypted)
put("lookout_message_fuzz", "test-message-not-base64", b"\x00%%% not base64 %%%")
# Padding longer than the decoded text (threw length_error).
put("lookout_message_fuzz", "repro-test-message-padding-only", b"\x00====")
put("lookout_message_fuzz", "repro-test-message-two-padding-quanta", b"\x00========")
put("lookout_message_fuzz", "settings", b'\x01{"SeriesName": "9346", "PureMode": 3}')
put("lookout_message_fuzz", "settings-odd-types", b'\x01{"SeriesName": 9346, "PureMode": -1e300}')
put("lookout_message_fuzz", "settings-deep", b"\x01" + ("[" * 5000 + "]" * 5000).encode())
put("lookout_message_fuzz", "notifications", b"\x02" + ipp_answer(0, [
    (0x01, [ipp_int("notify-get-interval", 60), ipp_int("printer-up-time", 1000)]),
    job_event(1, 1, 3, 7), job_event(1, 2, 5, 7), job_event(2, 1, 9, 8)]))
put("lookout_message_fuzz", "notifications-wrong-types", b"\x02" + ipp_answer(0, [
    (0x07, [ipp_attr(0x44, "notify-subscription-id", b"one"), ipp_attr(0x21, "job-state", b"\x05"),
            ipp_attr(0x30, "notify-subscribed-event", b"\xff\xfe")])]))
put("lookout_message_fuzz", "notifications-not-found", b"\x02" + ipp_answer(0x0406, []))
put("lookout_message_fuzz", "subscriptions", b"\x02" + ipp_answer(0, [
    subscription(3, b"root", b"kelmar-lookout pid=4242"), subscription(4, b"lp", b"kelmar-lookout pid=-1"),
    subscription(5, b"root", b"kelmar-lookout pid=99999999999999999999"), (0x06, [ipp_int("notify-lease-duration", 9)])]))
put("lookout_message_fuzz", "subscriptions-cut", b"\x02" + ipp_answer(0, [subscription(3, b"root", b"x")])[:-9])
put("lookout_message_fuzz", "status-combination", b"\x03" + lookout_status(
    [{"status_id": "0x30100011", "seq": 2}, {"status_id": "0x30100010", "seq": 1, "arg1": "sheets2"}],
    c_toner_remain=10, m_toner_remain="70", y_toner_remain=6.5e300, k_toner_remain=True, printer_status=4))
put("lookout_message_fuzz", "status-rule-without-new-id", b"\x03" + lookout_status(
    [{"status_id": "0x30100011", "seq": 1}, {"status_id": "0x30100066", "seq": 1}]))
put("lookout_message_fuzz", "status-odd-entries", b"\x03" + lookout_status(
    [7, None, {"seq": "x"}, {"status_id": 5}, {"status_id": "0x10100002", "arg1": [1]}], printer_status="1"))

# Installer: byte 0 picks the road (queue names, PPD lines, command and
# profile output, typed texts, ACL reply heads).
put("installer_text_fuzz", "queue-name", b"\x00Kelmar kvt3190 'a\";b` $(touch x)#\n\xff\xfe")
put("installer_text_fuzz", "queue-name-long", b"\x00" + "打印机 ".encode() * 40)
put("installer_text_fuzz", "ppd-line", b"\x01*1284DeviceID: \"MFG:Kelmar;MDL:kvt3190 Series;CMD:PJL,PCL;\"")
put("installer_text_fuzz", "lpoptions", b"\x02PageSize/Media Size: Letter *A4 Legal\n      System Version: Debian 12\n")
put("installer_text_fuzz", "typed", b"\x03\x07fe80::1:2:3:4:5:6:7")
put("installer_text_fuzz", "acl-head", b"\x04" + bytes([0, 0xAC, 0xFF, 0x81, 0xFF, 0xFE, 0, 2]) + bytes(8))



# --- image capture host frames --------------------------------------------------------------
def cbor(value):
    """A small CBOR encoder: maps, arrays, texts, byte strings, integers, booleans."""
    def head(major, n):
        if n < 24:
            return bytes([major << 5 | n])
        for size, code in ((1, 24), (2, 25), (4, 26), (8, 27)):
            if n < 1 << (8 * size):
                return bytes([major << 5 | code]) + n.to_bytes(size, "big")
        raise ValueError(n)
    if value is True or value is False:
        return bytes([0xF5 if value else 0xF4])
    if isinstance(value, int):
        return head(0, value) if value >= 0 else head(1, -1 - value)
    if isinstance(value, bytes):
        return head(2, len(value)) + value
    if isinstance(value, str):
        raw = value.encode("utf-8", "surrogateescape")  # lone escapes: bytes that are not UTF-8
        return head(3, len(raw)) + raw
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())


def ica_frame(kind, ident, body):
    raw = body if isinstance(body, bytes) else cbor(body)
    return struct.pack("<IBI", len(raw) + 5, kind, ident) + raw


put("imagecapture_frame_fuzz", "open-usb", ica_frame(1, 1, {"slot": 0, "location": 0x1100000}))
put("imagecapture_frame_fuzz", "open-net", ica_frame(1, 2, {"slot": 22, "params": {
    "ICABonjourServiceName": "scanner", "ipAddress": "127.0.0.1",
    "ICABonjourTXTRecordKey": {"usb_MDL": b"KM3190"}}}))
put("imagecapture_frame_fuzz", "read-file-data",
    ica_frame(1, 3, {"slot": 0, "location": 5}) + ica_frame(1, 4, {"slot": 8, "object": 4096, "offset": 0,
                                                                     "length": 65536}))
put("imagecapture_frame_fuzz", "message", ica_frame(1, 5, {"slot": 0, "location": 5})
    + ica_frame(1, 6, {"slot": 10, "object": 4096, "type": 0x62746E3F, "data": b"\0\0\0\0", "dataSize": 4}))
put("imagecapture_frame_fuzz", "parameters", ica_frame(1, 7, {"slot": 18, "object": 4096, "dict": {
    "userScanArea": [{}, {"ICAP_XRESOLUTION": {"value": 300}, "width": 2550}]}}))
# Requests to the scanner the entry opens (handle 4096) that once ended the module.
put("imagecapture_frame_fuzz", "repro-message-size-0-with-bytes",
    ica_frame(1, 11, {"slot": 10, "object": 4096, "type": 0x7A7A7A7A, "dataSize": 0, "data": b"\1\2"}))
put("imagecapture_frame_fuzz", "repro-button-query-with-dict",
    ica_frame(1, 12, {"slot": 10, "object": 4096, "type": 0x62746E3F, "dataSize": 4, "dict": {"a": 1}}))
put("imagecapture_frame_fuzz", "repro-area-with-bytes",
    ica_frame(1, 13, {"slot": 18, "object": 4096, "dict": {"userScanArea": {
        "vendor features": [{"feature": "VF_Invert", "value": 1}]}}})
    + ica_frame(1, 14, {"slot": 10, "object": 4096, "type": 0x61726561, "data": b"\1" * 8}))
put("imagecapture_frame_fuzz", "repro-text-not-utf8",
    ica_frame(1, 15, {"slot": 18, "object": 4096, "dict": {"userScanArea": {"document name": "scan \udcff\udcfe"}}}))
put("imagecapture_frame_fuzz", "repro-feature-number",
    ica_frame(1, 16, {"slot": 18, "object": 4096, "dict": {"userScanArea": {
        "vendor features": [{"feature": 5, "value": 1}]}}}))
put("imagecapture_frame_fuzz", "repro-path-number", ica_frame(1, 17, {"slot": 13, "guid": 3, "path": 5}))
put("imagecapture_frame_fuzz", "notification-reply", ica_frame(4, 9, {"result": -128}))
put("imagecapture_frame_fuzz", "split-length", ica_frame(1, 8, {"slot": 19})[:3])
put("imagecapture_frame_fuzz", "deep", ica_frame(1, 10, b"\xa1\x61a" + b"\x81" * 200 + b"\x00"))
