#!/usr/bin/env python3
"""One MCP "echo" tool call, side by side, against the reference server-everything over
stdio: a minimal JSON-RPC client speaking to the server directly, and the same call
through `vantor --headless` (the "mcp:call" channel). A pass-through relay between the
client and the server shows what any program in between costs at least: the C++ one
(bench/stdio_relay_peer.cpp, built by the `bench` target beside the program, found next to it
or named by VANTOR_RELAY_PEER) is that floor; the Python one beside it shows what an
interpreter's own cost adds to it. The sides take
turns in blocks of 50 calls, so all see the same load on a shared machine. Prints the
median and the spread of the per-call times and their ratio, twice: to the moment the
answer line has arrived, and
with the client's parse of it (the program's answer also carries the server's
capability snapshot, about 12 KB).

    bench/mcp_echo_bench.py [path/to/vantor] [calls] [path/to/another/vantor]

With a second program (an older build, say) it takes its turn in the same blocks and is
reported beside the first.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything",
                      "dist", "index.js")


def read_reply(stream, want_id):
    """The reply with `want_id`, and the perf_counter time its line had arrived."""
    while True:
        line = stream.readline()
        arrived = time.perf_counter()
        if not line:
            raise RuntimeError("the peer closed its output")
        message = json.loads(line)
        if message.get("id") == want_id:
            return message, arrived, len(line)


class BareClient:
    def __init__(self):
        self.server = subprocess.Popen(["node", SERVER, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
        read_reply(self.server.stdout, 0)
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.server.stdin.write(json.dumps(message) + "\n")
        self.server.stdin.flush()

    def call(self, index):
        started = time.perf_counter()
        self.send({"jsonrpc": "2.0", "id": index, "method": "tools/call",
                   "params": {"name": "echo", "arguments": {"message": "hello %d" % index}}})
        _, arrived, _ = read_reply(self.server.stdout, index)
        return arrived - started, time.perf_counter() - started

    def close(self):
        self.server.stdin.close()
        self.server.wait(timeout=10)


# A process that only passes bytes between the client and the server, both ways, without
# reading them: what any program between the two costs at least (two more pipe hops,
# each a wake-up of a process).
RELAY = r"""
import os, select, subprocess, sys
server = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
into, out_of = server.stdin.fileno(), server.stdout.fileno()
while True:
    ready, _, _ = select.select([0, out_of], [], [])
    for fd in ready:
        data = os.read(fd, 1 << 16)
        if not data:
            server.stdin.close()
            sys.exit(server.wait())
        os.write(into if fd == 0 else 1, data)
"""


class ThroughRelay(BareClient):
    def __init__(self, relay):
        self.server = subprocess.Popen(relay + ["node", SERVER, "stdio"], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
        read_reply(self.server.stdout, 0)
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})


class ThroughProgram:
    def __init__(self, vantor):
        self.home = home = tempfile.mkdtemp(prefix="vantor-mcp-bench-")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.child = subprocess.Popen([vantor, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True, bufsize=1, env=env)
        self.invoke(0, "mcp:add", {"name": "everything", "command": "node", "args": [SERVER, "stdio"],
                                   "startupTimeoutMs": 30000})
        self.invoke(1, "mcp:test", {"serverId": "mcp-everything"})
        self.size = 0

    def invoke(self, request_id, channel, payload):
        self.child.stdin.write(json.dumps({"id": request_id, "command": "ipc_invoke",
                                           "args": {"channel": channel, "payload": payload}}) + "\n")
        self.child.stdin.flush()
        return read_reply(self.child.stdout, request_id)

    def call(self, index):
        started = time.perf_counter()
        answer, arrived, self.size = self.invoke(
            index, "mcp:call", {"serverId": "mcp-everything", "method": "tools/call",
                                "params": {"name": "echo", "arguments": {"message": "hello %d" % index}}})
        done = time.perf_counter()
        if answer.get("ok", {}).get("success") is not True:
            raise RuntimeError("the call failed: %s" % answer)
        return arrived - started, done - started

    def close(self):
        self.child.stdin.close()
        self.child.wait(timeout=30)
        shutil.rmtree(self.home, ignore_errors=True)


def summary(label, times):
    ms = sorted(t * 1000 for t in times)
    print("%-24s median %.3f ms  p10 %.3f ms  p90 %.3f ms  (%d calls)" % (
        label, statistics.median(ms), ms[len(ms) // 10], ms[len(ms) * 9 // 10], len(ms)))
    return statistics.median(ms)


def main():
    vantor = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "src", "vantor")
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    other = sys.argv[3] if len(sys.argv) > 3 else None
    relay_peer = os.environ.get("VANTOR_RELAY_PEER") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(vantor))), "bench", "stdio_relay_peer")
    sides = [("bare", BareClient())]
    if os.access(relay_peer, os.X_OK):
        sides.append(("c++ relay", ThroughRelay([relay_peer])))
    else:
        print("no C++ relay peer at %s (build the stdio_relay_peer target)" % relay_peer)
    sides.append(("python relay", ThroughRelay([sys.executable, "-c", RELAY])))
    programs = len(sides)
    sides.append(("vantor", ThroughProgram(vantor)))
    if other:
        sides.append(("other vantor", ThroughProgram(other)))
    for index in range(2, 22):  # warm-up of every side
        for _, side in sides:
            side.call(index)
    times = {label: [] for label, _ in sides}
    block = 50
    for start in range(22, calls + 22, block):
        indexes = range(start, min(start + block, calls + 22))
        for label, side in sides:
            times[label].extend(side.call(index) for index in indexes)
    for _, side in sides:
        side.close()
    for label, side in sides[programs:]:
        print("answer line: %s %d bytes" % (label, side.size))
    bare_line = summary("bare, line arrived", [t[0] for t in times["bare"]])
    bare_full = summary("bare, parsed", [t[1] for t in times["bare"]])
    for label, _ in sides[1:]:
        our_line = summary(label + ", line arrived", [t[0] for t in times[label]])
        print("%s ratio to the answer line: %.2fx" % (label, our_line / bare_line))
        our_full = summary(label + ", parsed", [t[1] for t in times[label]])
        print("%s ratio with the client's parse: %.2fx" % (label, our_full / bare_full))


if __name__ == "__main__":
    main()
