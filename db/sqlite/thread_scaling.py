"""How the extension's functions scale with threads, one connection each,
side by side with SQLite's own upper() in the same run:

    /usr/bin/python3 db/sqlite/thread_scaling.py build/default/db/sqlite/kelu_codec [seconds]

Each thread opens its own in-memory database holding the same table of the
sample sentences (sample_sizes.py's), 2,000 rows as TEXT and encoded, and runs
one query over and over for about `seconds` (default 2) per row of the table:

    SELECT sum(length(kelu_decode(compact))) FROM messages   -- kelu_decode
    SELECT sum(length(kelu_encode(body))) FROM messages      -- kelu_encode
    SELECT sum(length(upper(body))) FROM messages            -- upper(), the peer

It prints the queries per second at 1, 2, 4 and 8 threads (up to the cores
this process may use) and each as a ratio of one thread's; and, in brackets,
the ratio of the queries per second of CPU time the threads got, which a
loaded machine does not change: below 1 it is time lost to contention (a
lock, a shared cache line), not to other programs. Python's sqlite3 module
lets go of the interpreter lock while a statement runs, so the threads run in
SQLite and the extension at once. A figure, not a test: a shared machine
gives noisy numbers.
"""

import os
import sqlite3
import sys
import threading
import time

from sample_sizes import sentences

QUERIES = {
    "kelu_decode": "SELECT sum(length(kelu_decode(compact))) FROM messages",
    "kelu_encode": "SELECT sum(length(kelu_encode(body))) FROM messages",
    "upper()": "SELECT sum(length(upper(body))) FROM messages",
}


def connect(extension, rows):
    con = sqlite3.connect(":memory:", check_same_thread=False)
    con.enable_load_extension(True)
    con.load_extension(extension)
    con.enable_load_extension(False)
    con.execute("CREATE TABLE messages (body TEXT, compact BLOB)")
    con.executemany("INSERT INTO messages VALUES (?1, kelu_encode(?1))", [(s,) for s in rows])
    return con


def run(connections, sql, seconds):
    """Queries per second with one thread per connection, all started at once,
    and queries per second of the CPU time the threads used."""
    counts = [0] * len(connections)
    cpu = [0.0] * len(connections)
    start = threading.Barrier(len(connections) + 1)
    stop = threading.Event()

    def work(i):
        con = connections[i]
        start.wait()
        began = time.thread_time()
        while not stop.is_set():
            con.execute(sql).fetchone()
            counts[i] += 1
        cpu[i] = time.thread_time() - began

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(connections))]
    for t in threads:
        t.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.perf_counter() - began), sum(counts) / sum(cpu)


def main():
    extension = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    counts = [n for n in (1, 2, 4, 8) if n <= max(cores, 1)]
    rows = sentences(2000)
    connections = [connect(extension, rows) for _ in range(counts[-1])]
    print(f"{len(rows)} rows per query, {cores} cores, load {os.getloadavg()[0]:.1f}; queries per "
          "second, its ratio to one thread's, [the same per second of CPU time]")
    print(f"{'threads':>8}" + "".join(f"{name:>28}" for name in QUERIES))
    one = {}
    for n in counts:
        line = f"{n:>8}"
        for name, sql in QUERIES.items():
            rate, per_cpu = run(connections[:n], sql, seconds)
            one.setdefault(name, (rate, per_cpu))
            line += f"{rate:>10.0f} {rate / one[name][0]:5.2f}x [{per_cpu / one[name][1]:4.2f}x]"
        print(line)


if __name__ == "__main__":
    main()
