#!/usr/bin/python3
"""Peers that Python tests start (peer_process.start_peer) end with their test
process however it ends, and none keeps the test runner's output pipe open."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTENV = os.path.dirname(HERE)

# A test process: starts a shell peer with a child of its own, says "ready"
# with its pid, waits for a line, then ends as argv[1] says.
CHILD = r'''
import os, signal, sys, time
sys.path.insert(0, sys.argv[2])
from peer_process import start_peer
started = sys.argv[3]
start_peer(["/bin/sh", "-c", "/bin/sleep 600 & echo $! > \"$0\"; echo peer-says-hello; exec /bin/sleep 600",
            started])
while not os.path.exists(started):
    time.sleep(0.01)
print("ready", flush=True)
sys.stdin.readline()
if sys.argv[1] == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
if sys.argv[1] == "raise":
    raise RuntimeError("a failing test")
os._exit(3)
'''

GUARD = 30  # seconds; all of this happens at once when all is well


def descendants(root):
    parent_of = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            parent_of[int(name)] = (int(fields[1]), fields[19])
    found, parents = [], [root]
    while parents:
        parent = parents.pop()
        for pid, (ppid, start) in parent_of.items():
            if ppid == parent:
                found.append((pid, start))
                parents.append(pid)
    return found


def running(pid, start):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[19] == start and fields[0] not in ("Z", "X")


def read_to_end(pipe):
    """What the pipe holds up to its end; False when the guard ran out first."""
    output, end = b"", time.monotonic() + GUARD
    while select.select([pipe], [], [], max(0, end - time.monotonic()))[0]:
        data = os.read(pipe.fileno(), 4096)
        if not data:
            return output, True
        output += data
    return output, False


def wait_for_ends(peers):
    end = time.monotonic() + GUARD
    for pid, _ in peers:
        try:
            fd = os.pidfd_open(pid)
        except OSError:
            continue
        select.select([fd], [], [], max(0, end - time.monotonic()))
        os.close(fd)


class PeersEndWithTheirTest(unittest.TestCase):
    def test_endings(self):
        for mode, signalled, code in (("kill", signal.SIGKILL, None), ("raise", None, 1), ("exit", None, 3)):
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as folder:
                started = os.path.join(folder, "sleeping")
                child = subprocess.Popen([sys.executable, "-B", "-c", CHILD, mode, TESTENV, started],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                said = []
                while not said or said[-1] not in (b"ready\n", b""):
                    said.append(child.stdout.readline())
                peers = descendants(child.pid)
                try:
                    self.assertEqual(said[-1], b"ready\n", said)
                    self.assertGreaterEqual(len(peers), 2, peers)  # the shell and its child
                    child.stdin.close()
                    status = child.wait(GUARD)
                    self.assertEqual(status, -signalled if signalled else code)
                    output, ended = read_to_end(child.stdout)
                    self.assertTrue(ended, "a peer still holds the output pipe")
                    self.assertIn(b"peer-says-hello", b"".join(said) + output)
                    wait_for_ends(peers)
                    self.assertEqual([p for p in peers if running(*p)], [])
                finally:
                    for pid, start in peers:  # what a failed run left, by pidfd
                        try:
                            fd = os.pidfd_open(pid)
                        except OSError:
                            continue
                        if running(pid, start):
                            signal.pidfd_send_signal(fd, signal.SIGKILL)
                        os.close(fd)
                    child.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
