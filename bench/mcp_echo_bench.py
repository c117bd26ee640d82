#!/usr/bin/env python3
"""One MCP "echo" tool call, side by side, against the reference server-everything over
stdio: a minimal JSON-RPC client speaking to the server directly, and the same call
through `vantor --headless` (the "mcp:call" channel). Prints the median and the spread
of the per-call times and their ratio, and what parsing the answers costs the client.

    bench/mcp_echo_bench.py [path/to/vantor] [calls]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, ".cache", "mcp-servers", "node_modules", "@modelcontextprotocol", "server-everything",
                      "dist", "index.js")


PARSE_SECONDS = [0.0]


def read_reply(stream, want_id):
    while True:
        line = stream.readline()
        if not line:
            raise RuntimeError("the peer closed its output")
        started = time.perf_counter()
        message = json.loads(line)
        PARSE_SECONDS[0] += time.perf_counter() - started
        if message.get("id") == want_id:
            return message


def bare_client(calls):
    server = subprocess.Popen(["node", SERVER, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def send(message):
        server.stdin.write(json.dumps(message) + "\n")
        server.stdin.flush()

    send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                     "clientInfo": {"name": "bench", "version": "1"}}})
    read_reply(server.stdout, 0)
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    times = []
    for index in range(1, calls + 1):
        started = time.perf_counter()
        send({"jsonrpc": "2.0", "id": index, "method": "tools/call",
              "params": {"name": "echo", "arguments": {"message": "hello %d" % index}}})
        read_reply(server.stdout, index)
        times.append(time.perf_counter() - started)
    server.stdin.close()
    server.wait(timeout=10)
    return times


def through_program(vantor, calls):
    home = tempfile.mkdtemp(prefix="vantor-mcp-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    child = subprocess.Popen([vantor, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, bufsize=1, env=env)

    def invoke(request_id, channel, payload):
        child.stdin.write(json.dumps({"id": request_id, "command": "ipc_invoke",
                                      "args": {"channel": channel, "payload": payload}}) + "\n")
        child.stdin.flush()
        return read_reply(child.stdout, request_id)

    invoke(0, "mcp:add", {"name": "everything", "command": "node", "args": [SERVER, "stdio"],
                          "startupTimeoutMs": 30000})
    invoke(1, "mcp:test", {"serverId": "mcp-everything"})
    times = []
    answer = None
    for index in range(2, calls + 2):
        started = time.perf_counter()
        answer = invoke(index, "mcp:call", {"serverId": "mcp-everything", "method": "tools/call",
                                            "params": {"name": "echo", "arguments": {"message": "hello %d" % index}}})
        times.append(time.perf_counter() - started)
        if answer.get("ok", {}).get("success") is not True:
            raise RuntimeError("the call failed: %s" % answer)
    size = len(json.dumps(answer))
    child.stdin.close()
    child.wait(timeout=30)
    return times, size


def summary(label, times):
    ms = sorted(t * 1000 for t in times)
    print("%-22s median %.3f ms  p10 %.3f ms  p90 %.3f ms  (%d calls)" % (
        label, statistics.median(ms), ms[len(ms) // 10], ms[len(ms) * 9 // 10], len(ms)))
    return statistics.median(ms)


def main():
    vantor = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vantor")
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    PARSE_SECONDS[0] = 0.0
    bare = summary("bare JSON-RPC client", bare_client(calls))
    bare_parse = PARSE_SECONDS[0] / calls * 1000
    PARSE_SECONDS[0] = 0.0
    times, size = through_program(vantor, calls)
    ours = summary("vantor mcp:call", times)
    ours_parse = PARSE_SECONDS[0] / (calls + 2) * 1000
    print("answer line %d bytes; ratio %.2fx" % (size, ours / bare))
    # The client reads every answer: a large answer costs its reader too.
    print("client JSON parse per call: bare %.3f ms, vantor %.3f ms" % (bare_parse, ours_parse))


if __name__ == "__main__":
    main()
