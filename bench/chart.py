#!/usr/bin/env python3
"""Turns kelu_bench's JSON output into an SVG bar chart of the library's
ratios to its peers, per corpus, and a Markdown table of the same ratios.

    kelu_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \\
        --benchmark_out=results.json --benchmark_out_format=json
    python3 bench/chart.py results.json -o docs/benchmarks.svg --table

or both at once, the benchmark's own output going to standard error:

    python3 bench/chart.py --run build/default/bin/kelu_bench results.json \\
        -o docs/benchmarks.svg --table

A ratio is the library's characters per second over the peer's, from the
medians when the run had repetitions (else from the single run), so above 1
the library is faster. In-process: get_codepoints over ICU's U8_NEXT loop,
kelu_decode over ICU's windows-1256 to UTF-16, kelu_encode over ICU's UTF-16
to windows-1256. End to end (standard input to /dev/null): kelu encode and
decode over uconv, and over cat of the same input (the floor). Standard
library only.
"""

import argparse
import json
import platform
import subprocess
import sys
from xml.sax.saxutils import escape

CORPORA = ["ascii", "arabic", "arabic-web", "quranic", "hunspell-ar", "annotated"]
PIPE_TEXTS = ["annotated", "arabic"]

# (series label, benchmark of the library, benchmark of the peer, colour);
# {c} is the corpus or text.
IN_PROCESS = [
    ("get_codepoints / ICU U8_NEXT", "utf8/{c}/kelu_get_codepoints", "utf8/{c}/icu_U8_NEXT", "#4e79a7"),
    ("kelu_decode / ICU windows-1256", "decode/{c}/kelu_decode", "decode/{c}/icu_windows-1256", "#f28e2b"),
    ("kelu_encode / ICU windows-1256", "encode/{c}/kelu_encode", "encode/{c}/icu_windows-1256", "#59a14f"),
]
END_TO_END = [
    ("kelu encode / uconv", "pipe/{c}/encode/kelu", "pipe/{c}/encode/uconv", "#76b7b2"),
    ("kelu decode / uconv", "pipe/{c}/decode/kelu", "pipe/{c}/decode/uconv", "#edc948"),
]
PIPE_PEERS = ("uconv", "iconv", "cat")
# The table's in-process columns: every peer, and the copy floor.
TABLE = [
    ("get_codepoints / U8_NEXT", "utf8/{c}/kelu_get_codepoints", "utf8/{c}/icu_U8_NEXT"),
    ("/ ucnv_toUChars", "utf8/{c}/kelu_get_codepoints", "utf8/{c}/icu_ucnv_toUChars"),
    ("/ iconv", "utf8/{c}/kelu_get_codepoints", "utf8/{c}/iconv"),
    ("decode / ICU", "decode/{c}/kelu_decode", "decode/{c}/icu_windows-1256"),
    ("/ iconv", "decode/{c}/kelu_decode", "decode/{c}/iconv_CP1256"),
    ("encode / ICU", "encode/{c}/kelu_encode", "encode/{c}/icu_windows-1256"),
    ("/ iconv", "encode/{c}/kelu_encode", "encode/{c}/iconv_CP1256"),
]


def load(path):
    """The run's context and, per benchmark, its median (or only) run."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs, medians = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return data.get("context", {}), runs


def ratio(runs, ours, theirs):
    a, b = runs.get(ours), runs.get(theirs)
    if not a or not b or not a.get("items_per_second") or not b.get("items_per_second"):
        return None
    return a["items_per_second"] / b["items_per_second"]


def groups(runs):
    """[(group label, [(series label, ratio, colour)])] for every group with a ratio."""
    out = []
    for corpus in CORPORA:
        bars = [(label, ratio(runs, o.format(c=corpus), p.format(c=corpus)), colour)
                for label, o, p, colour in IN_PROCESS]
        if any(r is not None for _, r, _ in bars):
            out.append((corpus, bars))
    for text in PIPE_TEXTS:
        bars = [(label, ratio(runs, o.format(c=text), p.format(c=text)), colour)
                for label, o, p, colour in END_TO_END]
        if any(r is not None for _, r, _ in bars):
            out.append((text + "\nend to end", bars))
    return out


def machine(context, given):
    if given:
        return given
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cpus = context.get("num_cpus")
    return f"{model}, {cpus} cores" if cpus else model


def caption(context, runs, machine_text):
    parts = [machine_text]
    repetitions = max((r.get("repetitions", 1) for r in runs.values()), default=1)
    if repetitions > 1:
        parts.append(f"medians of {repetitions} repetitions")
    if context.get("date"):
        parts.append(context["date"][:10])
    load = context.get("load_avg")
    if load:
        parts.append(f"load average {load[0]:.1f} at the start")
    return "; ".join(parts)


def svg(chart_groups, caption_text):
    series = []
    for _, bars in chart_groups:
        for label, _, colour in bars:
            if (label, colour) not in series:
                series.append((label, colour))
    values = [r for _, bars in chart_groups for _, r, _ in bars if r is not None]
    top = max([1.0] + values)
    step = 1 if top <= 10 else 2 if top <= 20 else 5
    top = (int(top / step) + 1) * step

    bar_w, gap, left, right, plot_top, plot_h = 22, 30, 56, 20, 40, 300
    group_w = lambda bars: max(len(bars) * bar_w, 70)  # noqa: E731
    width = left + right + sum(group_w(b) + gap for _, b in chart_groups) + gap
    width = max(width, 640)
    legend_y = plot_top + plot_h + 66
    height = legend_y + 22 * ((len(series) + 2) // 2) + 30
    y = lambda v: plot_top + plot_h - plot_h * v / top  # noqa: E731

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="22" font-size="15" font-weight="bold">'
           'kelu_codec against its peers: characters per second, ratio (higher is better)</text>']
    for v in range(0, int(top) + 1, step):
        out.append(f'<line x1="{left}" x2="{width - right}" y1="{y(v):.1f}" y2="{y(v):.1f}" '
                   'stroke="#e5e5e5"/>')
        out.append(f'<text x="{left - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v}x</text>')
    out.append(f'<line x1="{left}" x2="{width - right}" y1="{y(1):.1f}" y2="{y(1):.1f}" '
               'stroke="#666" stroke-dasharray="4 3"/>')
    x = left + gap
    for name, bars in chart_groups:
        start = x
        x += (group_w(bars) - len(bars) * bar_w) / 2
        for label, r, colour in bars:
            if r is not None:
                out.append(f'<rect x="{x}" y="{y(r):.1f}" width="{bar_w - 2}" '
                           f'height="{plot_top + plot_h - y(r):.1f}" fill="{colour}">'
                           f'<title>{escape(name.replace(chr(10), ", "))}: {escape(label)} {r:.2f}x'
                           '</title></rect>')
                out.append(f'<text x="{x + (bar_w - 2) / 2:.1f}" y="{y(r) - 4:.1f}" '
                           f'text-anchor="middle" font-size="10">{r:.1f}</text>')
            x += bar_w
        x = start + group_w(bars)
        for i, line in enumerate(name.split("\n")):
            out.append(f'<text x="{(start + x) / 2:.1f}" y="{plot_top + plot_h + 18 + 15 * i}" '
                       f'text-anchor="middle">{escape(line)}</text>')
        x += gap
    for i, (label, colour) in enumerate(series + [("1x: as fast as the peer", None)]):
        lx = left + (i % 2) * 300
        ly = legend_y + 22 * (i // 2)
        if colour:
            out.append(f'<rect x="{lx}" y="{ly - 10}" width="12" height="12" fill="{colour}"/>')
        else:
            out.append(f'<line x1="{lx}" x2="{lx + 12}" y1="{ly - 4}" y2="{ly - 4}" '
                       'stroke="#666" stroke-dasharray="4 3"/>')
        out.append(f'<text x="{lx + 18}" y="{ly}">{escape(label)}</text>')
    out.append(f'<text x="{left}" y="{height - 10}" font-size="11" fill="#555">'
               f'{escape(caption_text)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def table(runs):
    """Markdown: the in-process ratios per corpus, then the end-to-end ones."""
    fmt = lambda r: "-" if r is None else f"{r:.2f}x"  # noqa: E731
    lines = ["| corpus | " + " | ".join(label for label, *_ in TABLE) + " |",
             "|---" * (len(TABLE) + 1) + "|"]
    for corpus in CORPORA:
        cells = [ratio(runs, o.format(c=corpus), p.format(c=corpus)) for _, o, p in TABLE]
        if any(c is not None for c in cells):
            lines.append(f"| {corpus} | " + " | ".join(fmt(c) for c in cells) + " |")
    rows = []
    for text in PIPE_TEXTS:
        for op in ("encode", "decode"):
            prefix = f"pipe/{text}/{op}/"
            kelu = runs.get(prefix + "kelu")
            if not kelu:
                continue
            cells = [f"{kelu.get('bytes_per_second', 0) / 1e6:.0f}"]
            cells += [fmt(ratio(runs, prefix + "kelu", prefix + peer)) for peer in PIPE_PEERS]
            peaks = [runs.get(prefix + who, {}).get("peak_RSS") for who in ("kelu",) + PIPE_PEERS]
            cells.append(" / ".join("-" if p is None else f"{p / 2**20:.1f}" for p in peaks))
            rows.append(f"| {text}, kelu {op} | " + " | ".join(cells) + " |")
    if rows:
        lines += ["", "| end to end, stdin to /dev/null | kelu MB/s | / uconv | / iconv | / cat | "
                  "peak MiB: kelu / uconv / iconv / cat |", "|---|---|---|---|---|---|"] + rows
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("json", help="kelu_bench --benchmark_out=FILE --benchmark_out_format=json")
    parser.add_argument("-o", "--output", default="docs/benchmarks.svg", help="the SVG to write")
    parser.add_argument("--machine", help="the machine's description (default: /proc/cpuinfo)")
    parser.add_argument("--table", action="store_true", help="print the ratios as Markdown")
    parser.add_argument("--run", metavar="KELU_BENCH",
                        help="first run this kelu_bench (5 repetitions) to write the JSON")
    parser.add_argument("--repetitions", type=int, default=5, help="with --run (default 5)")
    args = parser.parse_args(argv)
    if args.run:
        command = [args.run, f"--benchmark_repetitions={args.repetitions}",
                   "--benchmark_report_aggregates_only=true", f"--benchmark_out={args.json}",
                   "--benchmark_out_format=json"]
        if subprocess.run(command, stdout=sys.stderr).returncode != 0:
            print(f"{args.run} failed", file=sys.stderr)
            return 1
    context, runs = load(args.json)
    chart_groups = groups(runs)
    if not chart_groups:
        print(f"{args.json}: no ratios (no kelu_bench results in it?)", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(svg(chart_groups, caption(context, runs, machine(context, args.machine))))
    if args.table:
        sys.stdout.write(table(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
