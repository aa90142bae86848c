#!/usr/bin/python3
"""The Debian packages declare what they run.

The packages built with cpack from the build tree (package_debs) are
installed, as apt-get --simulate, onto a minimal Debian 12: a dpkg status that holds only
the packages of priority "required", the essential ones and apt, with what
they depend on (what debootstrap --variant=minbase installs), taken from
this machine's status. apt resolves the packages' declared dependencies
against the machine's package lists, offline, as it would on a user's
machine. Then:
  - every program the packages run is in a package they depend on, and apt
    installs it;
  - the filters CUPS runs for the packages' PPDs (cupsfilter --list-filters)
    come from packages apt installs, and every PPD passes cupstestppd;
  - CUPS's backend of every URI scheme of the queues the installer makes
    (installer_uri_schemes.py) is in a package that the installer's package
    and the driver depend on, and apt installs it;
  - the recommended packages are named and known to apt.

  test_package_depends.py SOURCE_DIR DEBS_DIR
Exits 77 (skipped) when apt has no package lists here, unless CI=true.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import installer_uri_schemes

SKIP = 77
SOURCE_DIR, DEBS_DIR = "", ""

# CUPS filters that run another filter of CUPS's folder themselves, which
# cupsfilter --list-filters does not show (cups-filters' pdftops hands the
# PostScript that Ghostscript made to pstops).
RUN_BY_FILTER = {"pdftops": ["pstops"]}

# (package, program it runs or that runs it, the Debian package of that
# program). Where the program is installed here, dpkg -S must agree.
PROGRAMS = [
    ("kelmar-printing-tools", "/usr/sbin/lpadmin", "cups-client"),
    ("kelmar-printing-tools", "/usr/bin/lp", "cups-client"),
    ("kelmar-printing-tools", "/usr/bin/lpoptions", "cups-client"),
    ("kelmar-printing-tools", "/usr/sbin/cupsd", "cups-daemon"),
    ("kelmar-printing-tools", "/usr/bin/pkexec", "pkexec"),
    ("kelmar-printing-tools", "/usr/bin/xdg-open", "xdg-utils"),
    ("printer-driver-kelmar", "/usr/sbin/cupsd", "cups-daemon"),
    ("printer-driver-kelmar", "/usr/bin/gs", "ghostscript"),
    ("kelmar-scan", "/usr/bin/zip", "zip"),
    ("kelmar-scan", "/usr/bin/xdg-open", "xdg-utils"),
]
# (package, what it recommends)
RECOMMENDED = [
    ("kelmar-printing-tools", "avahi-daemon"),
    ("kelmar-printing-tools", "libnss-mdns"),
    ("printer-driver-kelmar", "avahi-daemon"),
    ("printer-driver-kelmar", "libnss-mdns"),
]


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def relation_names(field):
    """Package names of a Depends-like field, alternatives included."""
    return {alt.strip().split(" ")[0].split(":")[0]
            for group in field.split(",") for alt in group.split("|") if alt.strip()}


def owner(path):
    """The installed package that holds path, or None."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real]):
        r = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.split(":")[0].strip()
    return None


def backend_provider(scheme):
    """The package that gives CUPS its backend for the scheme: the owner of
    /usr/lib/cups/backend/<scheme>, or of backend-available/<scheme>, from
    which Debian's cups links the backends its configuration selects (usb,
    socket, snmp, dnssd and lpd by default). None when nothing here has it."""
    for folder in ("backend", "backend-available"):
        package = owner("/usr/lib/cups/%s/%s" % (folder, scheme))
        if package:
            return package
    return None


def status_stanzas(path):
    with open(path, encoding="utf-8") as f:
        for text in f.read().split("\n\n"):
            fields, key = {}, None
            for line in text.splitlines():
                if line[:1] in (" ", "\t") and key:
                    fields[key] += "\n" + line
                elif ":" in line:
                    key, _, value = line.partition(":")
                    fields[key] = value.strip()
            if "install ok installed" in fields.get("Status", ""):
                yield fields, text.strip("\n")


def write_minimal_status(path):
    """A dpkg status of a minbase system: required and essential packages and
    apt, closed over Depends and Pre-Depends by what is installed here."""
    stanzas = {f["Package"]: (f, text) for f, text in status_stanzas("/var/lib/dpkg/status")}
    provided = {}
    for name, (f, _) in stanzas.items():
        for p in relation_names(f.get("Provides", "")):
            provided.setdefault(p, name)
    todo = [n for n, (f, _) in stanzas.items()
            if f.get("Priority") == "required" or f.get("Essential") == "yes"] + ["apt"]
    keep = set()
    while todo:
        name = todo.pop()
        if name in keep or name not in stanzas:
            continue
        keep.add(name)
        fields = stanzas[name][0]
        for field in ("Depends", "Pre-Depends"):
            for group in fields.get(field, "").split(","):
                for alt in (a.strip().split(" ")[0].split(":")[0] for a in group.split("|")):
                    if alt in stanzas or alt in provided:
                        todo.append(alt if alt in stanzas else provided[alt])
                        break
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(stanzas[n][1] for n in sorted(keep)) + "\n")


def simulated_install(status, debs, recommends):
    """The packages apt would install onto the system of `status`."""
    out = run(["apt-get", "--simulate", "-q", "-o", "Dir::State::status=" + status,
               "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=",
               "-o", "Debug::NoLocking=1",
               "-o", "APT::Install-Recommends=" + ("true" if recommends else "false"),
               "install"] + debs)
    return {m.group(1) for m in re.finditer(r"^Inst (\S+)", out, re.M)}


class PackageDepends(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kelmar-debs-")
        cls.debs = sorted(glob.glob(os.path.join(DEBS_DIR, "*.deb")))
        cls.fields = {}
        for deb in cls.debs:
            control = run(["dpkg-deb", "-f", deb, "Package", "Depends", "Recommends"])
            values = dict(line.split(": ", 1) for line in control.splitlines() if ": " in line)
            cls.fields[values["Package"]] = (deb, values)
        status = os.path.join(cls.dir, "minimal-status")
        write_minimal_status(status)
        cls.installed = simulated_install(status, cls.debs, recommends=False)
        cls.installed_with_recommends = simulated_install(status, cls.debs, recommends=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def depends_of(self, package):
        self.assertIn(package, self.fields)
        return relation_names(self.fields[package][1].get("Depends", ""))

    def test_programs_the_packages_run_are_declared_and_installed(self):
        for package, program, provider in PROGRAMS:
            with self.subTest(package=package, program=program):
                if os.path.exists(program):
                    self.assertEqual(owner(program), provider)
                self.assertTrue(provider in self.depends_of(package), "%s does not depend on %s" % (package, provider))
                self.assertTrue(provider in self.installed, "apt does not install " + provider)

    def test_print_path_of_every_ppd_is_installed(self):
        root = os.path.join(self.dir, "root")
        for deb in self.debs:
            run(["dpkg-deb", "-x", deb, root])
        ppds = sorted(glob.glob(os.path.join(root, "**/*.ppd"), recursive=True))
        self.assertTrue(ppds)
        # Each document type, and the filter its chain must hold.
        samples = {
            "application/pdf": (b"%PDF-1.4\n%%EOF\n", "pdftops"),
            "text/plain": (b"A line of text.\n", "pdftops"),
            "application/postscript": (b"%!PS-Adobe-3.0\n%%EOF\n", "pstops"),
        }
        for name, (data, _) in samples.items():
            with open(os.path.join(self.dir, name.replace("/", "-")), "wb") as f:
                f.write(data)
        for ppd in ppds:
            with self.subTest(ppd=os.path.basename(ppd)):
                # The filters a PPD names are looked for in the packages' files.
                report = subprocess.run(["cupstestppd", "-R", root, "-W", "translations", ppd],
                                        capture_output=True, text=True)
                self.assertEqual(report.returncode, 0, report.stdout)
                for name, (_, needed) in samples.items():
                    filters = run(["cupsfilter", "-p", ppd, "-m", "printer/test", "--list-filters",
                                   os.path.join(self.dir, name.replace("/", "-"))]).split()
                    self.assertIn(needed, filters, name)
                    # Filters that run others themselves, unlisted.
                    for f in list(filters):
                        filters += RUN_BY_FILTER.get(f, [])
                    for f in filters:
                        package = owner("/usr/lib/cups/filter/" + f)
                        self.assertIsNotNone(package, f)
                        self.assertTrue(package in self.installed, "apt does not install %s (%s)" % (package, f))

    def test_backends_of_the_installers_uris_are_installed(self):
        schemes = installer_uri_schemes.schemes(SOURCE_DIR)
        self.assertIn("socket", schemes)
        for package in ("kelmar-printing-tools", "printer-driver-kelmar"):
            for scheme in schemes:
                with self.subTest(package=package, scheme=scheme):
                    provider = backend_provider(scheme)
                    self.assertIsNotNone(provider, "no package here holds CUPS's %s backend" % scheme)
                    self.assertTrue(provider in self.depends_of(package),
                                    "%s does not depend on %s (the %s backend)" % (package, provider, scheme))
                    self.assertTrue(provider in self.installed, "apt does not install " + provider)

    def test_recommended_packages(self):
        for package, recommended in RECOMMENDED:
            with self.subTest(package=package, recommended=recommended):
                self.assertIn(recommended, relation_names(self.fields[package][1].get("Recommends", "")))
                self.assertTrue(recommended in self.installed_with_recommends, "apt does not install " + recommended)


def main():
    global SOURCE_DIR, DEBS_DIR
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    SOURCE_DIR, DEBS_DIR = sys.argv[1:3]
    lists = glob.glob("/var/lib/apt/lists/*_Packages*")
    tools = all(shutil.which(t) for t in ("apt-get", "dpkg-deb", "cupsfilter", "cupstestppd"))
    if not lists or not tools:
        reason = "no apt package lists here" if not lists else "apt, dpkg-deb or the CUPS tools are missing"
        print("skipped: " + reason, file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else SKIP
    result = unittest.main(argv=sys.argv[:1], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
