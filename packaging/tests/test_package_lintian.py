#!/usr/bin/python3
"""lintian on the suite's Debian packages (package_debs builds them).

Fails on any error lintian reports, and on any warning but those listed in
ACCEPTED, each of which docs/decisions.md names with the reason it does not
fit the suite. Every tag reported, of any kind, is printed.

  test_package_lintian.py DEBS_DIR
Exits 77 (skipped) when lintian is not installed, unless CI=true.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

SKIP = 77

# (tag, package, text the hint holds): warnings that do not fit the suite.
ACCEPTED = [
    # The packages are the maker's own, not uploaded to Debian: there is no
    # "intent to package" bug for their first changelog entry to close.
    ("initial-upload-closes-no-bugs", p, "changelog.Debian.gz")
    for p in ("kelmar-common", "kelmar-libs", "kelmar-scan", "kelmar-printing-tools", "printer-driver-kelmar")
] + [
    # The removal takes dpkg's locks in /var/lib/dpkg as apt does and holds
    # them from before it ends any program until dpkg is done; no command
    # holds them across such a sequence.
    ("uses-dpkg-database-directly", "kelmar-printing-tools", "usr/lib/kelmar/kelmar-uninstall"),
]

LINE = re.compile(r"^([EWIPXO]): (\S+?)(?: \S+)?: (\S+)(?: (.*))?$")


def accepted(tag, package, hint):
    return any(tag == t and package == p and text in hint for t, p, text in ACCEPTED)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("lintian"):
        print("skipped: lintian is not installed", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else SKIP
    debs = sorted(glob.glob(os.path.join(sys.argv[1], "*.deb")))
    if not debs:
        print("no packages in " + sys.argv[1], file=sys.stderr)
        return 1
    report = subprocess.run(["lintian", "--no-tag-display-limit", "--display-info", "--pedantic"] + debs,
                            capture_output=True, text=True)
    print(report.stdout + report.stderr)
    failures = []
    for line in report.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        kind, package, tag, hint = m.group(1), m.group(2), m.group(3), m.group(4) or ""
        if kind == "E" or (kind == "W" and not accepted(tag, package, hint)):
            failures.append(line)
    if report.returncode not in (0, 1, 2):
        failures.append("lintian ended with status %d" % report.returncode)
    if failures:
        print("lintian: %d failures:\n  %s" % (len(failures), "\n  ".join(failures)))
        return 1
    print("lintian: %d packages, no error, no warning but the accepted ones" % len(debs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
