#!/usr/bin/env python3
"""Peers a test starts end with the test process, however it ends.

A test process that starts peers in the background (cupsd, snmpd,
avahi-daemon, dbus-daemon, simulators, programs under test) gets one peer
watch: this file run as

    python3 peer_process.py watch OWNER_PID MARK

in a session of its own, with the relay pipe as its standard input. Every peer
carries the environment entry KELMAR_TEST_PEER_OF=MARK (so does whatever it
starts) and writes its standard output and error into the relay, which the
watch copies to its own standard error, the test's. When the owner ends (exit,
crash, SIGKILL), the watch kills every process whose environment holds the
mark and ends itself, so no peer is left holding the test runner's output
pipe. C++ tests start peers through testenv/peer_process.h, Python tests
through start_peer() below; both use this watch.
"""
import os
import select
import signal
import subprocess
import sys

MARK_NAME = "KELMAR_TEST_PEER_OF"

_watch = {"owner": None, "mark": None, "relay": None}


def _start_time(pid):
    """The process's start time in clock ticks since boot (field 22 of stat)."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        stat = f.read()
    return stat[stat.rindex(b")") + 2:].split()[19].decode()


def mark_of(pid):
    """The mark of the peers of process `pid`: unique for its lifetime."""
    return "%d.%s" % (pid, _start_time(pid))


def kill_marked(mark):
    """SIGKILL to every process whose environment holds the mark, until none
    is left (a peer may start another while the list is read). The number of
    processes killed."""
    needle = b"\0" + ("%s=%s" % (MARK_NAME, mark)).encode() + b"\0"
    me, total = os.getpid(), 0
    for _ in range(100):
        killed = 0
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == me:
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    environ = b"\0" + f.read() + b"\0"
            except OSError:
                continue  # gone, a kernel thread, or another user's
            if needle in environ:
                try:
                    os.kill(int(name), signal.SIGKILL)
                    killed += 1
                except OSError:
                    pass
        total += killed
        if not killed:
            break
        # Killed processes keep their environment until the kernel has taken
        # them down; look again once it has had a moment.
        select.select([], [], [], 0.01)
    return total


def _relay(fd):
    """Copies what the peers wrote; False at the end of the relay."""
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return False
    if not data:
        return False
    try:
        os.write(2, data)
    except OSError:
        pass
    return True


def watch(owner, mark):
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    try:
        owner_fd = os.pidfd_open(owner)
    except OSError:
        owner_fd = None
    # Started by the owner: while it lives it is our parent. Otherwise it
    # ended before we could watch it.
    if owner_fd is not None and os.getppid() == owner:
        poller = select.poll()
        poller.register(owner_fd, select.POLLIN)
        poller.register(0, select.POLLIN)
        while True:
            events = dict(poller.poll())
            if owner_fd in events:
                break
            if 0 in events and not _relay(0):
                poller.unregister(0)
    kill_marked(mark)
    os.set_blocking(0, False)
    while _relay(0):
        pass
    os._exit(0)


def _ensure_watch():
    if _watch["owner"] == os.getpid():
        return _watch
    if _watch["relay"] is not None:
        os.close(_watch["relay"])  # the relay of the process we were forked from
    owner = os.getpid()
    mark = mark_of(owner)
    read_end, write_end = os.pipe2(os.O_CLOEXEC)
    # The watch carries no mark: a test that is itself the peer of another
    # test keeps its watch until that watch has ended this test's peers.
    env = {k: v for k, v in os.environ.items() if k != MARK_NAME}
    subprocess.Popen([sys.executable, "-B", os.path.abspath(__file__), "watch", str(owner), mark],
                     stdin=read_end, stdout=subprocess.DEVNULL, start_new_session=True, env=env)
    os.close(read_end)
    _watch.update(owner=owner, mark=mark, relay=write_end)
    return _watch


def peer_environment(env=None):
    """The environment of a peer: `env` (default ours) with this process's mark."""
    w = _ensure_watch()
    env = dict(os.environ if env is None else env)
    env[MARK_NAME] = w["mark"]
    return env


def start_peer(argv, **popen_kwargs):
    """subprocess.Popen of a peer of this process: standard input from
    /dev/null and both outputs into the relay unless given, no other
    descriptor of ours, marked for the watch."""
    w = _ensure_watch()
    popen_kwargs["env"] = peer_environment(popen_kwargs.get("env"))
    popen_kwargs.setdefault("stdin", subprocess.DEVNULL)
    popen_kwargs.setdefault("stdout", w["relay"])
    popen_kwargs.setdefault("stderr", w["relay"])
    popen_kwargs["close_fds"] = True
    return subprocess.Popen(argv, **popen_kwargs)


def under_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def require_peer(test, condition, reason):
    """A peer or privilege the test needs: skipped without it, failed under CI."""
    if not condition:
        if under_ci():
            test.fail("a required peer is missing: " + reason)
        test.skipTest(reason)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "watch":
        watch(int(sys.argv[2]), sys.argv[3])
    sys.exit("usage: peer_process.py watch OWNER_PID MARK")
