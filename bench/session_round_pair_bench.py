#!/usr/bin/env python3
"""Two builds' plain rounds, alternated round by round, each in a home of its own.

Both homes are seeded alike with `count` sessions (as bench/session_round_bench.py seeds
them), each build started once in its home and warmed with three rounds; then the rounds
alternate between the two programs, which of them goes first swapping every round, with
no peer. For each build it prints the medians of send to "runtime:done", of send to the
answer's first words, of the CPU its busiest thread spent from send to done (the turn's
own thread, about) and of the whole program's CPU from one send to the next; then the
second build's figures over the first's, pair by pair and as a ratio of the medians.

    bench/session_round_pair_bench.py BEFORE AFTER [count=8000] [rounds=60]

PAUSE (seconds, 0.3 unless set) is the wait after each round for its background save;
HISTORY (0 unless set) is the number of unmeasured rounds each program first runs in its
session, so that the rounds are those of a chat that long (two messages a round).
"""
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_round_bench as srb  # noqa: E402
import stream_bench as sb  # noqa: E402


def main():
    before, after = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 60
    pause = float(os.environ.get("PAUSE", "0.3"))
    history = int(os.environ.get("HISTORY", "0"))
    stub = srb.RecordingStub()
    template = srb.make_template(before, stub)
    programs, homes = [], []
    try:
        for binary in (before, after):
            home, env, ids = srb.seed_home(stub, template, count)
            homes.append(home)
            srb.settle(binary, env)
            program = srb.Program(binary, env)
            program.call("sessions:list", {"limit": 1})
            programs.append((program, ids[-1]))
        for program, session_id in programs:
            for _ in range(history):
                program.round(session_id)
            for _ in range(3):
                program.round(session_id)
                time.sleep(pause)
        walls, words, busiest, cpus = ([[], []] for _ in range(4))
        for r in range(rounds):
            for i in ((0, 1) if r % 2 == 0 else (1, 0)):
                program, session_id = programs[i]
                cpu = program.cpu_seconds()
                threads = sb.thread_cpu_ns(program.child.proc.pid)
                walls[i].append(program.round(session_id))
                words[i].append(program.last_to_answer)
                busiest[i].append(sb.cpu_spent(threads, sb.thread_cpu_ns(program.child.proc.pid))[1] / 1e9)
                time.sleep(pause)
                cpus[i].append(program.cpu_seconds() - cpu)
    finally:
        for program, _ in programs:
            program.close()
        for home in homes:
            shutil.rmtree(home, ignore_errors=True)
    med = statistics.median
    print("%d sessions, %d rounds each" % (count, rounds))
    for name, figures in (("send to done", walls), ("send to first words", words),
                          ("busiest thread CPU, send to done", busiest), ("program CPU, send to next send", cpus)):
        a, b = figures
        pairs = [y / x for x, y in zip(a, b) if x > 0]
        print("  %-34s %8.3f ms  %8.3f ms   after/before: pairs %.3f, medians %.3f" %
              (name, med(a) * 1000, med(b) * 1000, med(pairs), med(b) / med(a)))


if __name__ == "__main__":
    main()
