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
this process may use) and each as a ratio of one thread's. Python's sqlite3
module lets go of the interpreter lock while a statement runs, so the threads
run in SQLite and the extension at once. A figure, not a test: a shared
machine gives noisy numbers.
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
    """Queries per second with one thread per connection, all started at once."""
    counts = [0] * len(connections)
    start = threading.Barrier(len(connections) + 1)
    stop = threading.Event()

    def work(i):
        con = connections[i]
        start.wait()
        while not stop.is_set():
            con.execute(sql).fetchone()
            counts[i] += 1

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(connections))]
    for t in threads:
        t.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.perf_counter() - began)


def main():
    extension = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    counts = [n for n in (1, 2, 4, 8) if n <= max(cores, 1)]
    rows = sentences(2000)
    connections = [connect(extension, rows) for _ in range(counts[-1])]
    print(f"{len(rows)} rows per query, {cores} cores; queries per second, and the ratio to one thread")
    print(f"{'threads':>8}" + "".join(f"{name:>22}" for name in QUERIES))
    one = {}
    for n in counts:
        line = f"{n:>8}"
        for name, sql in QUERIES.items():
            rate = run(connections[:n], sql, seconds)
            one.setdefault(name, rate)
            line += f"{rate:>14.0f} ({rate / one[name]:4.2f}x)"
        print(line)


if __name__ == "__main__":
    main()
