#!/usr/bin/python3
"""Simulated USB bus: the server side of platform/usb's "sim" back end.

A process that sets KELMAR_USB_SIM=<socket> talks to this server instead of
libusb. Devices are Python objects (subclasses of UsbDevice) plugged into and
removed from the bus at run time.

Running it
    usbbus.py serve --socket S [--load FILE.py ...] [--plug TYPE[:JSON] ...]
                    [--exit-with-parent] [--allow-uid UID ...]
                    [--client-root DIR]
    usbbus.py plug   --socket S TYPE [JSON] [--bus N] [--ports 1,2]  -> prints the id
    usbbus.py unplug --socket S ID
    usbbus.py list   --socket S
TYPE is a class registered with register_device_type() (built in:
"loopback", "faulty"); --load imports more device classes from a file named
on the command line. JSON gives the class's keyword arguments. From Python,
UsbBus(path).start() / bus.plug(device) / bus.unplug(id) do the same
in-process, and BusClient(path) plugs and unplugs from another process.
C++ tests use platform::usb::testing::SimBus (platform/usb/testing/sim_bus.h).

Wire protocol (version 1)
    Unix stream socket, mode 0600; a peer that runs as another user (not root)
    is refused, unless named by --allow-uid (the socket then belongs to the
    first such user, so CUPS can run a filter under test as "lp"; with several
    such users it is open to all, each peer's uid checked). Each frame is
        u32 BE  length of the JSON text (2 .. 1 MiB)
        u32 BE  length of the payload   (0 .. 16 MiB)
        JSON    one object, UTF-8
        payload raw bytes (data of a transfer)
    A request carries "op" and "id". Its reply carries the same "id" and
    either "error": NAME or the results. Requests with "id": 0 get no reply.
    NAME is one of io, invalid_param, access, no_device, not_found, busy,
    timeout, overflow, stall, interrupted, no_memory, not_supported, aborted,
    other.

    op           fields                              reply
    hello        version                             version
    list                                             devices: [DEV...]
    open         dev                                 device: DEV
    close        dev                                 (releases this client's claims)
    claim        dev, iface, detach                  ok | busy | not_found
    release      dev, iface                          ok
    set_alt      dev, iface, alt                     ok | not_found
    control      dev, type, req, value, index,       IN: payload; OUT: done
                 length, timeout; OUT data = payload
    bulk_out     dev, ep, timeout; payload = data    done
    bulk_in      dev, ep, length, timeout            payload
    intr_in      dev, ep, length, timeout            payload
    abort        dev, ep                             pending transfers of this
                                                     client on ep end "aborted"
    cancel       ref                                 ends request ref "aborted"
    hold         dev, ep                             ok; transfers on ep wait
                                                     before the device serves
                                                     them (as a descheduled
                                                     bus thread serves late)
    waiting      dev, ep                             waiting: transfers held now
    serve        dev, ep                             waited: transfers that
                                                     waited; they and later ones
                                                     are served again
    clear_halt   dev, ep                             ok
    reset        dev                                 ok
    subscribe                                        event "snapshot", devices
    plug         type, args, [bus, ports]            dev
    unplug       dev                                 ok
    A timeout of 0 means none. After "subscribe" the server sends events
    {"event": "arrived", "device": DEV} and {"event": "left", "dev": ID}.
    The server never trims a device's answer: a device class that returns
    more than was asked (to test a host) has it sent as is.

    DEV = {"id", "bus", "ports": [..], "address", "vid", "pid", "bcd",
           "class", "iManufacturer", "iProduct", "iSerial", "manufacturer",
           "product", "serial", "node", "interfaces": [{"number", "alt",
           "class", "subclass", "protocol", "endpoints": [{"address",
           "type", "max_packet", "interval"}]}]}
    "node" is the device's file, as /dev/bus/usb/BBB/DDD is for a real
    device: the bus makes an empty file <socket>.dev/BBB/DDD for each device
    while it is plugged in, mode 0660, owned like the socket (by the first
    --allow-uid user, else by the bus's own): those who may use the device
    may open it for writing, and programs lock bytes of it. With
    --client-root DIR (clients run chrooted into DIR) the path is named as
    the clients see it, without DIR.
    Transfer types: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
"""

import argparse
import collections
import importlib.util
import json
import os
import shutil
import signal
import socket
import struct
import sys
import threading
import time
import traceback

PROTOCOL_VERSION = 1
MAX_JSON = 1 << 20
MAX_PAYLOAD = 16 << 20

ERROR_NAMES = {"io", "invalid_param", "access", "no_device", "not_found",
               "busy", "timeout", "overflow", "stall", "interrupted",
               "no_memory", "not_supported", "aborted", "other"}

BULK, INTERRUPT = 2, 3


class UsbError(Exception):
    """Raised by device hooks to end a transfer with an error name."""

    def __init__(self, name, done=None):
        if name not in ERROR_NAMES:
            name = "other"
        super().__init__(name)
        self.name = name
        self.done = done            # bytes a bulk OUT moved before the error


class Endpoint:
    def __init__(self, address, type=BULK, max_packet=512, interval=0):
        self.address, self.type = address, type
        self.max_packet, self.interval = max_packet, interval

    def to_json(self):
        return {"address": self.address, "type": self.type,
                "max_packet": self.max_packet, "interval": self.interval}


class Interface:
    def __init__(self, number=0, alt=0, cls=0xFF, subclass=0, protocol=0,
                 endpoints=()):
        self.number, self.alt = number, alt
        self.cls, self.subclass, self.protocol = cls, subclass, protocol
        self.endpoints = list(endpoints)

    def to_json(self):
        return {"number": self.number, "alt": self.alt, "class": self.cls,
                "subclass": self.subclass, "protocol": self.protocol,
                "endpoints": [e.to_json() for e in self.endpoints]}


class Transfer:
    """One transfer in progress: its deadline and whether it was ended."""

    def __init__(self, device, timeout_ms):
        self.device = device
        self.deadline = (time.monotonic() + timeout_ms / 1000.0
                         if timeout_ms else None)
        self.cancelled = None       # error name once ended from outside

    def cancel(self, name):
        with self.device._cond:
            if self.cancelled is None:
                self.cancelled = name
            self.device._cond.notify_all()

    def remaining(self):
        if self.deadline is None:
            return None
        return max(0.0, self.deadline - time.monotonic())

    def check(self):
        if self.cancelled:
            raise UsbError(self.cancelled)
        if self.deadline is not None and time.monotonic() >= self.deadline:
            raise UsbError("timeout")


class UsbDevice:
    """A device on the bus. Subclasses override the hooks:

    control(xfer, request_type, request, value, index, data, length)
        -> bytes for IN requests, the count taken for OUT requests
    bulk_out(xfer, ep, data) -> count taken
    bulk_in(xfer, ep, length) -> bytes
    interrupt_in(xfer, ep, length) -> bytes
    set_alt(iface, alt), clear_halt(ep), reset(), plugged(), unplugged()

    claim(iface) may refuse a claim with UsbError("access") and the like.

    Raise UsbError("stall") and the like for errors. Hooks run in their own
    threads; ones that wait must use wait_in() or xfer.check() so aborts,
    time-outs and removal end them. The defaults answer the standard
    descriptor requests and serve IN endpoints from queues filled with
    push_in(). Each push is one transfer of the device, sent in packets of
    the endpoint's max_packet size as real hardware does (strict_packets):
    a read takes at most one transfer; it ends at the transfer's short
    packet, or after a zero-length packet when the transfer is a whole
    number of packets; a read that asks for fewer bytes than the transfer
    gets whole packets only, and a packet that does not fit the rest of
    the read is an overflow (the packet is lost). A device with
    zero_length_packets false sends no zero-length packet: a read of a
    transfer of whole packets then ends only by its time-out.
    """

    vendor_id = 0x34FA
    product_id = 0x0001
    bcd_device = 0x0100
    device_class = 0
    manufacturer = ""
    product = ""
    serial = ""
    language = 0x0409
    strict_packets = True
    zero_length_packets = True

    def __init__(self, **kwargs):
        for key, value in kwargs.items():
            # Only plain settings: no private state, no hooks or methods.
            if key.startswith("_") or not hasattr(self, key) or callable(getattr(self, key)):
                raise TypeError("unknown device setting %r" % key)
            current = getattr(self, key)
            if isinstance(current, (int, str)) and type(value) is not type(current):
                raise TypeError("device setting %r needs a %s" % (key, type(current).__name__))
            setattr(self, key, value)
        self.bus = None
        self.id = None
        self._cond = threading.Condition()
        self._in = collections.defaultdict(collections.deque)
        self.received = collections.defaultdict(bytearray)
        self.halted = set()
        self.present = False
        if not hasattr(self, "interfaces"):
            self.interfaces = self.default_interfaces()

    def default_interfaces(self):
        return [Interface(0, 0, 0xFF, 0, 0, [
            Endpoint(0x01, BULK, 512), Endpoint(0x81, BULK, 512),
            Endpoint(0x83, INTERRUPT, 8, 10)])]

    # -- helpers for subclasses and tests ---------------------------------
    def push_in(self, ep, data):
        with self._cond:
            self._in[ep].append(bytes(data))
            self._cond.notify_all()

    def wait_in(self, xfer, ep, length):
        """Waits for a pushed transfer for ep; returns what one read of
        length bytes receives of it. What the device holds already is handed
        over however late the read is served (a real device answers a read
        from its buffer at once); only an empty queue waits for the
        time-out."""
        with self._cond:
            while True:
                if not self.present:
                    raise UsbError("no_device")
                if xfer.cancelled:
                    raise UsbError(xfer.cancelled)
                queue = self._in[ep]
                if queue:
                    return self._take(queue, ep, length)
                xfer.check()
                self._cond.wait(xfer.remaining())

    def endpoint(self, ep):
        for iface in self.interfaces:
            for e in iface.endpoints:
                if e.address == ep:
                    return e
        return None

    def _take(self, queue, ep, length):
        chunk = queue.popleft()
        info = self.endpoint(ep)
        mps = info.max_packet if info else 0
        if not self.strict_packets or mps <= 0:
            if len(chunk) > length:
                queue.appendleft(chunk[length:])
                chunk = chunk[:length]
            return chunk
        if len(chunk) <= length:
            # The whole transfer. A bulk one of whole packets ends with a
            # zero-length packet, which a read that is full already leaves
            # for the next read.
            if chunk and len(chunk) % mps == 0 and len(chunk) == length and info.type == BULK:
                if self.zero_length_packets:
                    queue.appendleft(b"")
            return chunk
        whole = (length // mps) * mps
        if whole == length:
            queue.appendleft(chunk[whole:])
            return chunk[:whole]
        # The next packet is larger than the room left: babble.
        rest = chunk[whole + min(mps, len(chunk) - whole):]
        if rest:
            queue.appendleft(rest)
        raise UsbError("overflow")

    def halt(self, ep):
        with self._cond:
            self.halted.add(ep)

    # -- hooks --------------------------------------------------------------
    def control(self, xfer, request_type, request, value, index, data, length):
        if request_type == 0x80 and request == 6:
            return self.descriptor(value >> 8, value & 0xFF, index)[:length]
        if request_type == 0x80 and request == 0:
            return b"\x00\x00"[:length]
        if request_type == 0x82 and request == 0:
            # GET_STATUS of an endpoint: bit 0 tells whether it is halted.
            with self._cond:
                halted = (index & 0xFF) in self.halted
            return bytes([1 if halted else 0, 0])[:length]
        if request_type == 0x02 and request == 1 and value == 0:
            self.clear_halt(index & 0xFF)
            return 0
        raise UsbError("stall")

    def bulk_out(self, xfer, ep, data):
        with self._cond:
            self.received[ep] += data
        return len(data)

    def bulk_in(self, xfer, ep, length):
        return self.wait_in(xfer, ep, length)

    def interrupt_in(self, xfer, ep, length):
        return self.wait_in(xfer, ep, length)

    def set_alt(self, iface, alt):
        pass

    def claim(self, iface):
        pass

    def clear_halt(self, ep):
        with self._cond:
            self.halted.discard(ep)

    def reset(self):
        with self._cond:
            self.halted.clear()

    def plugged(self):
        pass

    def unplugged(self):
        pass

    # -- descriptors --------------------------------------------------------
    def strings(self):
        return {1: self.manufacturer, 2: self.product, 3: self.serial}

    def descriptor(self, kind, index, lang):
        if kind == 1:
            s = self.strings()
            return struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200,
                               self.device_class, 0, 0, 64, self.vendor_id,
                               self.product_id, self.bcd_device,
                               1 if s.get(1) else 0, 2 if s.get(2) else 0,
                               3 if s.get(3) else 0, 1)
        if kind == 3:
            if index == 0:
                return struct.pack("<BBH", 4, 3, self.language)
            text = self.strings().get(index)
            if not text:
                raise UsbError("stall")
            raw = text.encode("utf-16-le")[:252]
            return bytes([2 + len(raw), 3]) + raw
        raise UsbError("stall")

    def to_json(self):
        s = self.strings()
        return {"id": self.id, "bus": self.bus_number, "ports": self.ports,
                "address": self.address, "vid": self.vendor_id,
                "pid": self.product_id, "bcd": self.bcd_device,
                "class": self.device_class,
                "iManufacturer": 1 if s.get(1) else 0,
                "iProduct": 2 if s.get(2) else 0,
                "iSerial": 3 if s.get(3) else 0,
                "manufacturer": self.manufacturer, "product": self.product,
                "serial": self.serial,
                "node": self.bus.client_path(self.node) if getattr(self, "node", "") else "",
                "interfaces": [i.to_json() for i in self.interfaces]}


DEVICE_TYPES = {}


def register_device_type(name, cls):
    DEVICE_TYPES[name] = cls
    return cls


class LoopbackDevice(UsbDevice):
    """Echoes bulk OUT (0x01) to bulk IN (0x81). Vendor request 0x01 OUT
    stores its data and queues it on the interrupt endpoint (0x83); vendor
    request 0x02 IN returns the stored data."""

    manufacturer = "Kelmar"
    product = "Loopback"
    serial = "LOOP0001"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.stored = b""

    def control(self, xfer, request_type, request, value, index, data, length):
        if request_type == 0x40 and request == 0x01:
            self.stored = bytes(data)
            self.push_in(0x83, data)
            return len(data)
        if request_type == 0xC0 and request == 0x02:
            return self.stored[:length]
        return super().control(xfer, request_type, request, value, index,
                               data, length)

    def bulk_out(self, xfer, ep, data):
        super().bulk_out(xfer, ep, data)
        if ep == 0x01:
            self.push_in(0x81, data)
        return len(data)


class FaultyDevice(LoopbackDevice):
    """A loopback device that misbehaves on request, to test hosts:
    fault "oversize": IN transfers answer `extra` bytes more than asked;
    fault "vanish": the device is unplugged while a bulk IN waits;
    fault "stall": the first bulk IN halts the endpoint (stall until cleared);
    fault "bad_done": bulk OUT reports more bytes than it was given."""

    product = "Faulty"
    serial = "FAULT001"
    fault = ""
    extra = 16
    _stalled = False

    def bulk_in(self, xfer, ep, length):
        if self.fault == "oversize":
            return bytes(length + self.extra)
        if self.fault == "vanish":
            threading.Timer(0.2, self.bus.unplug, args=(self.id,)).start()
        if self.fault == "stall" and not self._stalled:
            self._stalled = True
            self.halt(ep)
            raise UsbError("stall")
        return super().bulk_in(xfer, ep, length)

    def interrupt_in(self, xfer, ep, length):
        if self.fault == "oversize":
            return bytes(length + self.extra)
        return super().interrupt_in(xfer, ep, length)

    def control(self, xfer, request_type, request, value, index, data, length):
        if self.fault == "oversize" and request_type & 0x80 and request_type != 0x80:
            return bytes(length + self.extra)
        return super().control(xfer, request_type, request, value, index,
                               data, length)

    def bulk_out(self, xfer, ep, data):
        n = super().bulk_out(xfer, ep, data)
        return n + 100 if self.fault == "bad_done" else n


register_device_type("loopback", LoopbackDevice)
register_device_type("faulty", FaultyDevice)


# -- framing ------------------------------------------------------------------

def _recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def read_frame(sock):
    head = _recv_exact(sock, 8)
    if head is None:
        return None
    jlen, plen = struct.unpack(">II", head)
    if not 2 <= jlen <= MAX_JSON or plen > MAX_PAYLOAD:
        raise ValueError("frame out of bounds")
    text = _recv_exact(sock, jlen)
    payload = _recv_exact(sock, plen) if plen else b""
    if text is None or payload is None:
        return None
    obj = json.loads(text.decode("utf-8"))
    if not isinstance(obj, dict):
        raise ValueError("frame is not an object")
    return obj, payload


def encode_frame(obj, payload=b""):
    text = json.dumps(obj, separators=(",", ":")).encode("utf-8")
    return struct.pack(">II", len(text), len(payload)) + text + bytes(payload)


def _peer_allowed(sock, also=()):
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                            struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", creds)
    return uid in (os.getuid(), 0) or uid in also


# -- the bus ------------------------------------------------------------------

class _Client:
    def __init__(self, bus, sock):
        self.bus, self.sock = bus, sock
        self.write_lock = threading.Lock()
        self.pending = {}          # request id -> (transfer, dev, ep)
        self.lock = threading.Lock()

    def send(self, obj, payload=b""):
        data = encode_frame(obj, payload)
        with self.write_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def reply(self, req, result=None, payload=b"", error=None):
        rid = req.get("id")
        if not rid:
            return
        obj = dict(result or {})
        obj["id"] = rid
        if error:
            obj["error"] = error
        self.send(obj, payload)


def _uint(req, key, maximum):
    value = req.get(key)
    if not isinstance(value, int) or isinstance(value, bool) \
            or not 0 <= value <= maximum:
        raise UsbError("invalid_param")
    return value


class UsbBus:
    def __init__(self, socket_path, allow_uids=(), client_root=None):
        """allow_uids: further users who may connect (the socket becomes
        theirs, still mode 0600), e.g. the user CUPS runs filters as.
        client_root: the folder the clients are chrooted into, if any."""
        self.path = socket_path
        self.allow_uids = tuple(allow_uids)
        self.client_root = os.path.abspath(client_root) if client_root else None
        self.lock = threading.RLock()
        self.devices = {}          # id -> device
        self.next_id = 1
        self.claims = {}           # (dev, iface) -> client
        self.subscribers = []
        self.clients = []
        self.sock = None
        self.running = False
        self.held = set()          # (dev, ep) whose transfers wait (hold)
        self.waited = collections.Counter()  # transfers that waited, per (dev, ep)
        self.waiting = collections.Counter()  # transfers waiting now

    # -- in-process API -----------------------------------------------------
    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        # Bound and listening under a name of its own, then renamed: whoever
        # sees the socket's path can connect at once.
        staging = "%s.%d.tmp" % (self.path, os.getpid())
        if os.path.exists(staging):
            os.unlink(staging)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        old = os.umask(0o177)
        try:
            self.sock.bind(staging)
        finally:
            os.umask(old)
        if self.allow_uids:
            os.chown(staging, self.allow_uids[0], -1)
        if len(self.allow_uids) > 1:
            # Several users: the socket is open to all, and each peer's uid
            # is checked when it connects.
            os.chmod(staging, 0o666)
        self.sock.listen(16)
        os.rename(staging, self.path)
        self.running = True
        threading.Thread(target=self._accept_loop, daemon=True).start()
        return self

    def stop(self):
        self.running = False
        with self.lock:
            for dev_id in list(self.devices):
                self.unplug(dev_id)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for c in list(self.clients):
            try:
                c.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        try:
            os.unlink(self.path)
        except OSError:
            pass
        shutil.rmtree(self.path + ".dev", ignore_errors=True)

    def plug(self, device, bus=1, ports=None):
        """Attaches a device; returns its id (new for every plug)."""
        with self.lock:
            if ports is None:
                used = {tuple(d.ports) for d in self.devices.values()
                        if d.bus_number == bus}
                port = 1
                while (port,) in used:
                    port += 1
                ports = [port]
            device.bus, device.id = self, self.next_id
            device.bus_number, device.ports = bus, list(ports)
            device.address = 1 + (self.next_id % 126)
            self.next_id += 1
            device.node = self._make_node(bus, device.address)
            device.present = True
            self.devices[device.id] = device
            device.plugged()
            event = {"event": "arrived", "device": device.to_json()}
            for c in list(self.subscribers):
                c.send(event)
            return device.id

    def unplug(self, dev_id):
        """Removes a device: its transfers in progress end with no_device."""
        with self.lock:
            device = self.devices.pop(dev_id, None)
            if device is None:
                return False
            with device._cond:
                device.present = False
                device._cond.notify_all()
            for c in list(self.clients):
                with c.lock:
                    for xfer, dev, _ep in c.pending.values():
                        if dev == dev_id:
                            xfer.cancel("no_device")
            for key in [k for k in self.claims if k[0] == dev_id]:
                del self.claims[key]
            device.unplugged()
            self._remove_node(device)
            for c in list(self.subscribers):
                c.send({"event": "left", "dev": dev_id})
            return True

    # -- device files -------------------------------------------------------
    def _make_node(self, bus, address):
        folder = os.path.join(self.path + ".dev", "%03d" % bus)
        os.makedirs(folder, mode=0o755, exist_ok=True)
        os.chmod(self.path + ".dev", 0o755)
        os.chmod(folder, 0o755)
        node = os.path.join(folder, "%03d" % address)
        if os.path.lexists(node):
            os.unlink(node)
        fd = os.open(node, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o660)
        os.fchmod(fd, 0o660)
        if self.allow_uids:
            os.fchown(fd, self.allow_uids[0], -1)
        os.close(fd)
        return node

    def client_path(self, path):
        """A path of this machine as the clients name it."""
        root = self.client_root
        if root and path.startswith(root + "/"):
            return path[len(root):]
        return path

    def _remove_node(self, device):
        node = getattr(device, "node", "")
        if node:
            try:
                os.unlink(node)
            except OSError:
                pass

    def device(self, dev_id):
        with self.lock:
            return self.devices.get(dev_id)

    # -- serving ------------------------------------------------------------
    def _accept_loop(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if not _peer_allowed(conn, self.allow_uids):
                conn.close()
                continue
            client = _Client(self, conn)
            with self.lock:
                self.clients.append(client)
            threading.Thread(target=self._serve, args=(client,),
                             daemon=True).start()

    def _serve(self, client):
        try:
            while True:
                frame = read_frame(client.sock)
                if frame is None:
                    break
                req, payload = frame
                try:
                    self._dispatch(client, req, payload)
                except UsbError as e:
                    client.reply(req, error=e.name)
                except Exception:  # a bad device class or request must not end the client
                    traceback.print_exc()
                    client.reply(req, error="io")
        except (OSError, ValueError, UnicodeDecodeError):
            pass
        finally:
            self._drop(client)

    def _drop(self, client):
        with self.lock:
            if client in self.clients:
                self.clients.remove(client)
            if client in self.subscribers:
                self.subscribers.remove(client)
            for key in [k for k, c in self.claims.items() if c is client]:
                del self.claims[key]
        with client.lock:
            for xfer, _dev, _ep in client.pending.values():
                xfer.cancel("aborted")
        try:
            client.sock.close()
        except OSError:
            pass

    def _device_or_fail(self, req):
        dev_id = _uint(req, "dev", 2 ** 63)
        device = self.device(dev_id)
        if device is None:
            raise UsbError("no_device")
        return dev_id, device

    def _dispatch(self, client, req, payload):
        op = req.get("op")
        if op == "hello":
            client.reply(req, {"version": PROTOCOL_VERSION})
        elif op == "list":
            with self.lock:
                devs = [d.to_json() for d in self.devices.values()]
            client.reply(req, {"devices": devs})
        elif op == "subscribe":
            with self.lock:
                if client not in self.subscribers:
                    self.subscribers.append(client)
                devs = [d.to_json() for d in self.devices.values()]
                client.reply(req, {"event": "snapshot", "devices": devs})
        elif op == "open":
            _, device = self._device_or_fail(req)
            client.reply(req, {"device": device.to_json()})
        elif op == "close":
            dev_id = _uint(req, "dev", 2 ** 63)
            with self.lock:
                for key in [k for k, c in self.claims.items()
                            if c is client and k[0] == dev_id]:
                    del self.claims[key]
            client.reply(req)
        elif op in ("claim", "release"):
            dev_id, device = self._device_or_fail(req)
            iface = _uint(req, "iface", 255)
            if not any(i.number == iface for i in device.interfaces):
                raise UsbError("not_found")
            if op == "claim":
                device.claim(iface)
            with self.lock:
                holder = self.claims.get((dev_id, iface))
                if op == "claim":
                    if holder is not None and holder is not client:
                        raise UsbError("busy")
                    self.claims[(dev_id, iface)] = client
                elif holder is client:
                    del self.claims[(dev_id, iface)]
            client.reply(req)
        elif op == "set_alt":
            _, device = self._device_or_fail(req)
            iface, alt = _uint(req, "iface", 255), _uint(req, "alt", 255)
            if not any(i.number == iface and i.alt == alt
                       for i in device.interfaces):
                raise UsbError("not_found")
            device.set_alt(iface, alt)
            client.reply(req)
        elif op == "clear_halt":
            _, device = self._device_or_fail(req)
            device.clear_halt(_uint(req, "ep", 255))
            client.reply(req)
        elif op == "reset":
            _, device = self._device_or_fail(req)
            device.reset()
            client.reply(req)
        elif op in ("control", "bulk_out", "bulk_in", "intr_in"):
            self._start_transfer(client, op, req, payload)
        elif op == "abort":
            dev_id = _uint(req, "dev", 2 ** 63)
            ep = _uint(req, "ep", 255)
            with client.lock:
                for xfer, dev, xep in client.pending.values():
                    if dev == dev_id and xep == ep:
                        xfer.cancel("aborted")
            client.reply(req)
        elif op == "cancel":
            ref = _uint(req, "ref", 2 ** 63)
            with client.lock:
                entry = client.pending.get(ref)
            if entry:
                entry[0].cancel("aborted")
            client.reply(req)
        elif op in ("hold", "waiting", "serve"):
            dev_id, device = self._device_or_fail(req)
            key = (dev_id, _uint(req, "ep", 255))
            with device._cond:
                if op == "hold":
                    self.held.add(key)
                    self.waited[key] = 0
                    result = {}
                elif op == "waiting":
                    result = {"waiting": self.waiting[key]}
                else:
                    self.held.discard(key)
                    result = {"waited": self.waited.pop(key, 0)}
                device._cond.notify_all()
            client.reply(req, result)
        elif op == "plug":
            cls = DEVICE_TYPES.get(req.get("type"))
            args = req.get("args") or {}
            if cls is None or not isinstance(args, dict):
                raise UsbError("not_found")
            try:
                device = cls(**args)
            except (TypeError, ValueError):
                raise UsbError("invalid_param")
            bus = _uint(req, "bus", 255) if "bus" in req else 1
            ports = req.get("ports")
            if ports is not None and (
                    not isinstance(ports, list) or not 1 <= len(ports) <= 7
                    or not all(isinstance(p, int) and 1 <= p <= 255
                               for p in ports)):
                raise UsbError("invalid_param")
            client.reply(req, {"dev": self.plug(device, bus, ports)})
        elif op == "unplug":
            if not self.unplug(_uint(req, "dev", 2 ** 63)):
                raise UsbError("no_device")
            client.reply(req)
        else:
            raise UsbError("not_supported")

    def _start_transfer(self, client, op, req, payload):
        dev_id, device = self._device_or_fail(req)
        timeout = _uint(req, "timeout", 2 ** 32 - 1)
        if op == "control":
            args = (_uint(req, "type", 255), _uint(req, "req", 255),
                    _uint(req, "value", 0xFFFF), _uint(req, "index", 0xFFFF),
                    payload, _uint(req, "length", 0xFFFF))
            ep = 0
        else:
            ep = _uint(req, "ep", 255)
            if (op == "bulk_out") == bool(ep & 0x80):
                raise UsbError("invalid_param")
            length = 0 if op == "bulk_out" else _uint(req, "length", MAX_PAYLOAD)
        xfer = Transfer(device, timeout)
        rid = req.get("id")
        if rid:
            with client.lock:
                client.pending[rid] = (xfer, dev_id, ep)

        def run():
            try:
                self._wait_while_held(device, dev_id, ep, xfer)
                if op == "control":
                    result = device.control(xfer, *args)
                    if args[0] & 0x80:
                        client.reply(req, {}, bytes(result))
                    else:
                        client.reply(req, {"done": int(result)})
                    return
                with device._cond:
                    if ep in device.halted:
                        raise UsbError("stall")
                if op == "bulk_out":
                    client.reply(req, {"done": int(device.bulk_out(xfer, ep, payload))})
                elif op == "bulk_in":
                    client.reply(req, {}, bytes(device.bulk_in(xfer, ep, length)))
                else:
                    client.reply(req, {}, bytes(device.interrupt_in(xfer, ep, length)))
            except UsbError as e:
                client.reply(req, None if e.done is None else {"done": e.done}, error=e.name)
            except Exception:  # a broken device class must not take the bus down
                traceback.print_exc()
                client.reply(req, error="io")
            finally:
                if rid:
                    with client.lock:
                        client.pending.pop(rid, None)

        threading.Thread(target=run, daemon=True).start()

    def _wait_while_held(self, device, dev_id, ep, xfer):
        """A transfer on a held endpoint waits until it is served (or ended
        from outside); its time-out keeps running meanwhile, so it is served
        late, as a descheduled bus thread would serve it."""
        key = (dev_id, ep)
        with device._cond:
            if key not in self.held:
                return
            self.waited[key] += 1
            self.waiting[key] += 1
            try:
                while key in self.held and device.present and not xfer.cancelled:
                    device._cond.wait()
            finally:
                self.waiting[key] -= 1


# -- client side (tests, other processes) ------------------------------------

class BusClient:
    """Plugs and unplugs devices of a running bus from another process."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.next_id = 1

    def call(self, req, payload=b""):
        req = dict(req, id=self.next_id)
        self.next_id += 1
        self.sock.sendall(encode_frame(req, payload))
        while True:
            frame = read_frame(self.sock)
            if frame is None:
                raise ConnectionError("bus closed the connection")
            obj, data = frame
            if obj.get("id") == req["id"]:
                if "error" in obj:
                    raise UsbError(obj["error"])
                return obj, data

    def plug(self, type_name, args=None, bus=None, ports=None):
        req = {"op": "plug", "type": type_name, "args": args or {}}
        if bus is not None:
            req["bus"] = bus
        if ports is not None:
            req["ports"] = list(ports)
        return self.call(req)[0]["dev"]

    def unplug(self, dev_id):
        self.call({"op": "unplug", "dev": dev_id})

    def list(self):
        return self.call({"op": "list"})[0]["devices"]

    def close(self):
        self.sock.close()


def load_device_file(path):
    """Imports a file of device classes (they call register_device_type)."""
    # The file's "import usbbus" must reach this module, also when it runs
    # as the main program.
    sys.modules.setdefault("usbbus", sys.modules[__name__])
    name = "usbbus_devices_%d" % len(DEVICE_TYPES)
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def _parse_plug(text):
    type_name, _, args = text.partition(":")
    return type_name, (json.loads(args) if args else {})


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated USB bus")
    sub = parser.add_subparsers(dest="cmd", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("--socket", required=True)
    serve.add_argument("--load", action="append", default=[])
    serve.add_argument("--plug", action="append", default=[])
    serve.add_argument("--exit-with-parent", action="store_true")
    serve.add_argument("--allow-uid", type=int, action="append", default=[],
                       help="another user who may connect (socket owned by the first)")
    serve.add_argument("--client-root", help="the folder the clients are chrooted into")
    plug = sub.add_parser("plug")
    plug.add_argument("--socket", required=True)
    plug.add_argument("type")
    plug.add_argument("args", nargs="?", default="{}")
    plug.add_argument("--bus", type=int)
    plug.add_argument("--ports")
    unplug = sub.add_parser("unplug")
    unplug.add_argument("--socket", required=True)
    unplug.add_argument("id", type=int)
    lst = sub.add_parser("list")
    lst.add_argument("--socket", required=True)
    opts = parser.parse_args(argv)

    if opts.cmd == "serve":
        for path in opts.load:
            load_device_file(path)
        bus = UsbBus(opts.socket, opts.allow_uid, opts.client_root)
        for text in opts.plug:
            type_name, args = _parse_plug(text)
            if type_name not in DEVICE_TYPES:
                parser.error("unknown device type %r" % type_name)
            bus.plug(DEVICE_TYPES[type_name](**args))
        bus.start()
        done = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: done.set())
        signal.signal(signal.SIGINT, lambda *_: done.set())
        parent = os.getppid()
        while not done.wait(0.5):
            if opts.exit_with_parent and os.getppid() != parent:
                break
        bus.stop()
        return 0

    client = BusClient(opts.socket)
    try:
        if opts.cmd == "plug":
            ports = [int(p) for p in opts.ports.split(",")] if opts.ports else None
            print(client.plug(opts.type, json.loads(opts.args), opts.bus, ports))
        elif opts.cmd == "unplug":
            client.unplug(opts.id)
        else:
            print(json.dumps(client.list(), indent=1))
    except UsbError as e:
        print("usbbus: %s" % e.name, file=sys.stderr)
        return 1
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
