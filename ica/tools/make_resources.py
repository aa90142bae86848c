#!/usr/bin/python3
"""Writes the bundle resources of Foxglove into ica/Resources: the scanner
property list, the device list, the string table, Info.plist and the
sample image behind the overview overlay (an uncompressed RGB TIFF).
Run it after changing this file; the outputs are kept in the tree."""

import os
import plistlib
import struct
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")


def one(value):
    return {"type": "TWON_ONEVALUE", "value": value}


def enum(values, current):
    return {"type": "TWON_ENUMERATION", "value": values, "current": current}


def unit(number, feeder):
    props = {
        "ICAP_UNITS": one(0),
        "ICAP_BITDEPTH": enum([1, 8], 1),
        "ICAP_PIXELTYPE": enum([0, 1, 2], 2),
        "ICAP_XRESOLUTION": enum([200, 300, 600], 1),
        "ICAP_YRESOLUTION": enum([200, 300, 600], 1),
        # Physical sizes are pixels at the native 150 dpi (8.5 x 11 inches).
        "ICAP_XNATIVERESOLUTION": one(150),
        "ICAP_YNATIVERESOLUTION": one(150),
        "ICAP_PHYSICALWIDTH": one(1275),
        "ICAP_PHYSICALHEIGHT": one(1650),
        "ICAP_XSCALING": {"type": "TWON_RANGE", "value": 100, "current": 100, "min": 1, "max": 1000},
        "ICAP_YSCALING": {"type": "TWON_RANGE", "value": 100, "current": 100, "min": 1, "max": 1000},
        "CAP_DUPLEX": one(0),
        "ICAP_SUPPORTEDSIZES": enum([1, 3], 0),
        "functionalUnits": {"availableFunctionalUnitTypes": [0, 2]},
        "vendor features": [
            {"feature": "VF_Invert", "type": "TWON_ONEVALUE", "value": 0},
        ],
    }
    if feeder:
        props["CAP_FEEDERENABLED"] = one(1)
    return {"unitNumber": number, "unitDelay": 0, "unitProperties": props}


def scanner_properties():
    return {"Scanner Properties": {"functionalUnitProperties": [unit(0, False), unit(2, True)]}}


def device_info():
    buttons = [{"ButtonType": "scan", "ButtonTitle": "Scan"}]
    return {"devices": {"Kelmar KM3190": {"ButtonTypes": buttons},
                        "Kelmar KM3190DN": {"ButtonTypes": buttons}}}


STRINGS = {
    "DUPLEX_NOT_SUPPORT_600dpi_MSG": "This scanner cannot scan both sides at 600 dpi. Choose a lower resolution.",
    "OK": "OK",
    "Summo Canceled": "The scan was cancelled at the scanner.",
    "ADF_COVER_OPEN_MSG": "The document feeder cover is open.",
    "NON_ENGOUTH_SPACE_MSG": "There is not enough disk space for the scanned pages.",
    "SCAN_BE_DISABLE_MSG": "Scanning is disabled on this scanner.",
    "MISS PICK": "The document feeder did not pick up the paper.",
}

INFO = {"CFBundleIdentifier": "com.kelmar.foxglove", "CFBundleShortVersionString": "1.0.0",
        "CFBundleName": "Foxglove"}


def sample_tiff(width=128, height=176):
    """Colour bands and a dark frame, so a crop shows where it came from."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            if x < 4 or y < 4 or x >= width - 4 or y >= height - 4:
                pixels += bytes((20, 20, 20))
            else:
                pixels += bytes(((x * 2) & 255, (y * 255 // height) & 255, 128 if (x // 16 + y // 16) % 2 else 230))
    tags = []
    data_offset = 8
    bps_offset = data_offset + len(pixels)
    ifd_offset = bps_offset + 6
    entries = [
        (256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, bps_offset), (259, 3, 1, 1),
        (262, 3, 1, 2), (273, 4, 1, data_offset), (277, 3, 1, 3), (278, 3, 1, height),
        (279, 4, 1, len(pixels)), (284, 3, 1, 1),
    ]
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset))
    out += pixels
    out += struct.pack("<HHH", 8, 8, 8)
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        field = struct.pack("<H", value) + b"\x00\x00" if kind == 3 and count == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + field
    out += struct.pack("<I", 0)
    return bytes(out)


def main():
    os.makedirs(os.path.join(OUT, "en.lproj"), exist_ok=True)
    for name, value in (("ScannerProperties.plist", scanner_properties()), ("DeviceInfo.plist", device_info()),
                        ("Info.plist", INFO), ("en.lproj/Localizable.strings", STRINGS)):
        with open(os.path.join(OUT, name), "wb") as f:
            plistlib.dump(value, f, sort_keys=True)
    with open(os.path.join(OUT, "test.tiff"), "wb") as f:
        f.write(sample_tiff())
    return 0


if __name__ == "__main__":
    sys.exit(main())
