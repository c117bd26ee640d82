#!/usr/bin/env python3
"""The bytes of events one long answer sends to the front end, against the answer's own bytes.

One loopback stub streams an answer of each size (in deltas of 100 bytes, or --delta);
`vantor --headless` answers it in a new session, and every event line written from the
send to the turn's end ("runtime:done" included) is counted, by event and by envelope
kind: the answer's text the events carry (every "content" text in them, the copies of the
answer the aim is about) and the whole lines (the text with each event's frame). Two listeners are measured
in turn, each in its own program: one that takes every event (the default of the headless
shell), and one that listens as the page does ("runtime:event" and
"chat:session-title-updated", told with --events). The aim: the page's events at most 2x
the answer's bytes. Sizes and listeners alternate; `runs` turns of each; min / median / max.

    bench/answer_events_bench.py [path/to/vantor] [--runs 3] [--sizes 0.25,1,2] [--delta 100]
                                 [--every-event-only]
"""
import json
import os
import statistics
import sys
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answer_memory_bench import Program, Stub  # noqa: E402
from stream_bench import ROOT, long_answer  # noqa: E402

PAGE_EVENTS = "runtime:event,chat:session-title-updated"


def content_bytes(value):
    """UTF-8 bytes of every "content" text in the value."""
    if isinstance(value, dict):
        return sum(len(item.encode()) if key == "content" and isinstance(item, str) else content_bytes(item)
                   for key, item in value.items())
    if isinstance(value, list):
        return sum(content_bytes(item) for item in value)
    return 0


def one_turn(program):
    """Every event line of one turn in a new session, from the send to its "runtime:done" line
    included: bytes by event (a runtime envelope by its kind)."""
    session = program.call("chat:create-session", "long")["id"]
    request_id = program.next_id
    program.next_id += 1
    program.child.send({"id": request_id, "command": "ipc_send",
                        "args": {"channel": "chat:send-message", "payload": {"sessionId": session, "message": "long"}}})
    by_event, text_by_event = Counter(), Counter()
    for line in program.child.lines(time.monotonic() + 180):
        if not line.startswith(b'{"event"'):
            continue
        message = json.loads(line)
        name = message["event"]
        if name == "runtime:event":
            kind = message["payload"].get("eventType", "?")
            name = "runtime:event " + kind
            if kind == "runtime:checkpoint":
                name += " " + str(message["payload"].get("payload", {}).get("checkpointType"))
        by_event[name] += len(line) + 1
        text_by_event[name] += content_bytes(message)
        if name == "runtime:event runtime:done":
            return by_event, text_by_event
    raise RuntimeError("no end of the turn")


def main():
    argv, binary, runs, sizes, delta, only_every = sys.argv[1:], None, 3, [0.25, 1.0, 2.0], 100, False
    while argv:
        arg = argv.pop(0)
        if arg == "--delta":
            delta = int(argv.pop(0))
        elif arg == "--every-event-only":  # a build without --events
            only_every = True
        elif arg == "--runs":
            runs = int(argv.pop(0))
        elif arg == "--sizes":
            sizes = [float(s) for s in argv.pop(0).split(",")]
        else:
            binary = arg
    binary = binary or os.path.join(os.environ.get("VANTOR_BUILD_DIR", os.path.join(ROOT, "build")), "src", "vantor")
    stub = Stub(delta)
    listeners = [("every event", []), ("as the page listens", ["--events=" + PAGE_EVENTS])]
    if only_every:
        listeners = listeners[:1]
    ratios = {(size, name): [] for size in sizes for name, _ in listeners}
    line_ratios = {(size, name): [] for size in sizes for name, _ in listeners}
    kinds = {}
    try:
        programs = {name: Program(binary, stub.port, extra) for name, extra in listeners}
        try:
            stub.set_answer("short answer\n")
            for program in programs.values():
                one_turn(program)
            for _ in range(runs):
                for size in sizes:
                    answer = long_answer(int(size * (1 << 20)))
                    stub.set_answer(answer)
                    for name, _ in listeners:
                        by_event, text_by_event = one_turn(programs[name])
                        ratios[(size, name)].append(sum(text_by_event.values()) / len(answer))
                        line_ratios[(size, name)].append(sum(by_event.values()) / len(answer))
                        kinds[(size, name)] = text_by_event
        finally:
            for program in programs.values():
                program.close()
    finally:
        stub.server.shutdown()
    print("%s, %d turns per size and listener (alternating), deltas of %d bytes; the answer's text in the "
          "events / the answer's bytes, and the whole event lines / the answer's bytes" % (binary, runs, delta))
    for size in sizes:
        for name, _ in listeners:
            values, lines = ratios[(size, name)], line_ratios[(size, name)]
            print("%.2f MiB, %-20s text min %.2fx / median %.2fx / max %.2fx;  lines min %.2fx / median %.2fx / "
                  "max %.2fx" % (size, name, min(values), statistics.median(values), max(values), min(lines),
                                 statistics.median(lines), max(lines)))
            answer_bytes = int(size * (1 << 20))
            for kind, count in sorted(kinds[(size, name)].items(), key=lambda item: -item[1]):
                if count >= answer_bytes / 100:
                    print("      %-40s %.2fx" % (kind, count / answer_bytes))
    print("aim: the text as the page listens, at most 2x")


if __name__ == "__main__":
    main()
