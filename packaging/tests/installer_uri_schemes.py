#!/usr/bin/python3
"""The URI schemes of the queues the installer makes.

The installer hands lpadmin the device URI of the printer record the
framework made (QMCOM: USB, Bonjour and network printers) or one of its own
(installer/: a printer added by address). The schemes are read from the
string literals of that code, tests left out, so the list follows the code:
each needs a CUPS backend of that name on the user's system.

  installer_uri_schemes.py SOURCE_DIR    prints the schemes, one a line
"""

import os
import re
import sys

FOLDERS = ("installer", "QMCOM")
LITERAL = re.compile(r'"([a-z][a-z0-9+.-]*)://')


def schemes(source_dir):
    found = set()
    for folder in FOLDERS:
        for top, dirs, files in os.walk(os.path.join(source_dir, folder)):
            dirs[:] = [d for d in dirs if d not in ("tests", "testing")]
            for name in files:
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(top, name), encoding="utf-8") as f:
                        found.update(LITERAL.findall(f.read()))
    return sorted(found)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print("\n".join(schemes(sys.argv[1])))
