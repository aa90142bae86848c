#!/usr/bin/python3
"""A stand-in for NetworkManager on a private D-Bus, for tests of the Wi-Fi layer.

Serves the part of NetworkManager's D-Bus interface that platform/wlan reads:
the root object (GetDevices, WirelessEnabled, WirelessHardwareEnabled), devices
(Interface, DeviceType, Device.Wireless: GetAllAccessPoints, RequestScan,
ActiveAccessPoint, LastScan), access points (Ssid, Strength, Frequency, Flags,
WpaFlags, RsnFlags, HwAddress) and the settings service (ListConnections,
GetSettings, GetSecrets). What it serves is a scenario, a JSON object:

  {"wireless_enabled": true, "hardware_enabled": true,
   "devices": [{"interface": "wlan0", "type": 2, "active": 0,
                "scan": "ok" | "refuse" | "silent",
                "access_points": [{"ssid": "HomeNet" | "ssid_hex": "c328",
                                   "strength": 80, "frequency": 2437, "flags": 1,
                                   "wpa": 0, "rsn": 392, "bssid": "00:11:22:33:44:55",
                                   "ghost": false}]}],
   "connections": [{"ssid": "HomeNet", "key_mgmt": "wpa-psk", "psk": "...",
                    "wep_key0": "...", "wep_tx_keyidx": 0, "password": "..."}],
   "secrets": "ok" | "denied"}

"active" is the index of the joined access point (or null). A "ghost" access
point is listed but has no object, as one that vanished meanwhile. "scan": "ok"
reports a newer LastScan 50 ms after RequestScan, "refuse" answers RequestScan
with NotAllowed, "silent" accepts it and never reports.

The control object /org/kelmar/FakeNetworkManager (interface
org.kelmar.FakeNetworkManager) has Load(s scenario) and Calls() -> as, the
method calls received so far ("Member path"). The process owns
org.freedesktop.NetworkManager on the bus given by --bus and, once it does,
writes the file given by --ready.
"""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
ROOT = "/org/freedesktop/NetworkManager"
PROPS = "org.freedesktop.DBus.Properties"
DEVICE = NM + ".Device"
WIRELESS = NM + ".Device.Wireless"
AP = NM + ".AccessPoint"
SETTINGS = NM + ".Settings"
CONNECTION = NM + ".Settings.Connection"
CONTROL = "org.kelmar.FakeNetworkManager"

calls = []


def record(member, path):
    calls.append("%s %s" % (member, path))


def ay(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


class Exported(dbus.service.Object):
    """An object with properties per interface (Get, GetAll)."""

    def __init__(self, bus, path, props):
        super().__init__(bus, path)
        self.path = path
        self.props = props

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        try:
            return self.props[iface][name]
        except KeyError:
            raise dbus.exceptions.DBusException("No such property %s.%s" % (iface, name),
                                                name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface not in self.props:
            raise dbus.exceptions.DBusException("No such interface %s" % iface,
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        return dbus.Dictionary(self.props[iface], signature="sv")


class Root(Exported):
    def __init__(self, bus, state):
        super().__init__(bus, ROOT, {NM: {
            "WirelessEnabled": dbus.Boolean(state.get("wireless_enabled", True)),
            "WirelessHardwareEnabled": dbus.Boolean(state.get("hardware_enabled", True)),
        }})
        self.devices = []

    @dbus.service.method(NM, out_signature="ao")
    def GetDevices(self):
        record("GetDevices", ROOT)
        return dbus.Array([d.path for d in self.devices], signature="o")


class Device(Exported):
    def __init__(self, bus, path, item, ap_paths, active):
        super().__init__(bus, path, {
            DEVICE: {"Interface": dbus.String(item["interface"]),
                     "DeviceType": dbus.UInt32(item.get("type", 2)),
                     "State": dbus.UInt32(100 if active != "/" else 30)},
        })
        if item.get("type", 2) == 2:
            self.props[WIRELESS] = {"ActiveAccessPoint": dbus.ObjectPath(active),
                                    "LastScan": dbus.Int64(1000)}
        self.ap_paths = ap_paths
        self.scan = item.get("scan", "ok")

    @dbus.service.method(WIRELESS, out_signature="ao")
    def GetAllAccessPoints(self):
        record("GetAllAccessPoints", self.path)
        return dbus.Array(self.ap_paths, signature="o")

    @dbus.service.method(WIRELESS, in_signature="a{sv}")
    def RequestScan(self, options):
        record("RequestScan", self.path)
        if self.scan == "refuse":
            raise dbus.exceptions.DBusException("Scanning not allowed immediately following previous scan",
                                                name=NM + ".Device.NotAllowed")
        if self.scan == "ok":
            def done():
                last = self.props[WIRELESS]["LastScan"]
                self.props[WIRELESS]["LastScan"] = dbus.Int64(int(last) + 1000)
                return False
            GLib.timeout_add(50, done)


class AccessPoint(Exported):
    def __init__(self, bus, path, item):
        ssid = bytes.fromhex(item["ssid_hex"]) if "ssid_hex" in item else item.get("ssid", "").encode()
        super().__init__(bus, path, {AP: {
            "Ssid": ay(ssid),
            "Strength": dbus.Byte(item.get("strength", 50)),
            "Frequency": dbus.UInt32(item.get("frequency", 2437)),
            "Flags": dbus.UInt32(item.get("flags", 0)),
            "WpaFlags": dbus.UInt32(item.get("wpa", 0)),
            "RsnFlags": dbus.UInt32(item.get("rsn", 0)),
            "HwAddress": dbus.String(item.get("bssid", "00:00:00:00:00:00")),
            "Mode": dbus.UInt32(2),
        }})


class Settings(dbus.service.Object):
    def __init__(self, bus, paths):
        super().__init__(bus, ROOT + "/Settings")
        self.paths = paths

    @dbus.service.method(SETTINGS, out_signature="ao")
    def ListConnections(self):
        record("ListConnections", ROOT + "/Settings")
        return dbus.Array(self.paths, signature="o")


class Connection(dbus.service.Object):
    def __init__(self, bus, path, item, secrets_mode):
        super().__init__(bus, path)
        self.path = path
        self.item = item
        self.secrets_mode = secrets_mode

    @dbus.service.method(CONNECTION, out_signature="a{sa{sv}}")
    def GetSettings(self):
        record("GetSettings", self.path)
        item = self.item
        out = {"connection": dbus.Dictionary({"id": item.get("ssid", ""), "type": item.get("type", "802-11-wireless")},
                                             signature="sv"),
               "802-11-wireless": dbus.Dictionary({"ssid": ay(item.get("ssid", "").encode())}, signature="sv")}
        if item.get("key_mgmt"):
            out["802-11-wireless-security"] = dbus.Dictionary(
                {"key-mgmt": item["key_mgmt"], "wep-tx-keyidx": dbus.UInt32(item.get("wep_tx_keyidx", 0))},
                signature="sv")
        return dbus.Dictionary(out, signature="sa{sv}")

    @dbus.service.method(CONNECTION, in_signature="s", out_signature="a{sa{sv}}")
    def GetSecrets(self, setting):
        record("GetSecrets " + setting, self.path)
        if self.secrets_mode == "denied":
            raise dbus.exceptions.DBusException("Not allowed to read secrets",
                                                name=SETTINGS + ".PermissionDenied")
        item = self.item
        values = {}
        if setting == "802-11-wireless-security":
            for key in ("psk", "wep_key0", "wep_key1", "wep_key2", "wep_key3"):
                if key in item:
                    values[key.replace("_", "-")] = dbus.String(item[key])
        elif setting == "802-1x" and "password" in item:
            values["password"] = dbus.String(item["password"])
        return dbus.Dictionary({setting: dbus.Dictionary(values, signature="sv")}, signature="sa{sv}")


class Control(dbus.service.Object):
    def __init__(self, bus, scenario):
        super().__init__(bus, "/org/kelmar/FakeNetworkManager")
        self.bus = bus
        self.objects = []
        self.build(scenario)

    def build(self, state):
        for o in self.objects:
            o.remove_from_connection()
        self.objects = []
        root = Root(self.bus, state)
        self.objects.append(root)
        ap_count = 0
        for i, item in enumerate(state.get("devices", [])):
            ap_paths = []
            active = "/"
            for j, ap in enumerate(item.get("access_points", [])):
                ap_count += 1
                path = "%s/AccessPoint/%d" % (ROOT, ap_count)
                ap_paths.append(dbus.ObjectPath(path))
                if not ap.get("ghost"):
                    self.objects.append(AccessPoint(self.bus, path, ap))
                if item.get("active") == j:
                    active = path
            dev = Device(self.bus, "%s/Devices/%d" % (ROOT, i + 1), item, ap_paths, active)
            root.devices.append(dev)
            self.objects.append(dev)
        conn_paths = []
        for i, item in enumerate(state.get("connections", [])):
            path = "%s/Settings/%d" % (ROOT, i + 1)
            conn_paths.append(dbus.ObjectPath(path))
            self.objects.append(Connection(self.bus, path, item, state.get("secrets", "ok")))
        self.objects.append(Settings(self.bus, conn_paths))

    @dbus.service.method(CONTROL, in_signature="s")
    def Load(self, text):
        self.build(json.loads(text))
        del calls[:]

    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return dbus.Array(calls, signature="s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bus", required=True)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--scenario", default="{}")
    a = ap.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(a.bus)
    control = Control(bus, json.loads(a.scenario))
    name = dbus.service.BusName(NM, bus)
    with open(a.ready, "w") as f:
        f.write("ready\n")
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda conn: loop.quit())
    loop.run()
    del control, name


if __name__ == "__main__":
    sys.exit(main())
