#!/usr/bin/env python3
"""chart.py on a small sample of kelu_bench's JSON: medians are taken over
means and over single runs, failed runs and the real-time suffix are handled,
the SVG is well-formed with one bar per ratio, and the table holds the
ratios."""

import json
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chart  # noqa: E402


def run(name, items, aggregate=None, **extra):
    b = {"name": name, "run_name": name, "items_per_second": items, "repetitions": 3}
    if aggregate:
        b.update(run_type="aggregate", aggregate_name=aggregate)
        b["name"] += "_" + aggregate
    else:
        b["run_type"] = "iteration"
    b.update(extra)
    return b


SAMPLE = {
    "context": {"date": "2026-01-02T03:04:05+00:00", "num_cpus": 2, "load_avg": [0.5, 0, 0]},
    "benchmarks": [
        # The median counts, not the mean nor the repetitions themselves.
        run("utf8/arabic/kelu_get_codepoints", 900.0),
        run("utf8/arabic/kelu_get_codepoints", 999.0, "mean"),
        run("utf8/arabic/kelu_get_codepoints", 800.0, "median"),
        run("utf8/arabic/icu_U8_NEXT", 200.0, "median"),
        run("decode/arabic/kelu_decode", 300.0, "median"),
        run("decode/arabic/icu_windows-1256", 100.0, "median"),
        # A failed peer leaves its ratio out.
        run("encode/arabic/kelu_encode", 500.0, "median"),
        run("encode/arabic/icu_windows-1256", 0.0, "median", error_occurred=True),
        run("pipe/annotated/encode/kelu/real_time", 50.0, "median", peak_RSS=2 * 2**20),
        run("pipe/annotated/encode/uconv/real_time", 10.0, "median"),
        run("pipe/annotated/encode/cat/real_time", 200.0, "median"),
    ],
}


class chart_test(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.json = os.path.join(self.dir.name, "sample.json")
        self.svg = os.path.join(self.dir.name, "out.svg")
        with open(self.json, "w", encoding="utf-8") as f:
            json.dump(SAMPLE, f)

    def tearDown(self):
        self.dir.cleanup()

    def test_ratios_chart_and_table(self):
        _, runs = chart.load(self.json)
        self.assertEqual(chart.ratio(runs, "utf8/arabic/kelu_get_codepoints",
                                     "utf8/arabic/icu_U8_NEXT"), 4.0)
        table = chart.table(runs)
        self.assertIn("| arabic | 4.00x | - | - | 3.00x | - | - | - |", table)
        self.assertIn("| annotated, kelu encode | 0 | 5.00x | - | 0.25x | 2.0 / - / - / - |", table)

        self.assertEqual(chart.main([self.json, "-o", self.svg, "--machine", "test machine"]), 0)
        root = ET.parse(self.svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        titles = [t.text for t in root.iter(ns + "title")]
        self.assertEqual(titles, ["arabic: get_codepoints / ICU U8_NEXT 4.00x",
                                  "arabic: kelu_decode / ICU windows-1256 3.00x",
                                  "annotated, end to end: kelu encode / uconv 5.00x"])
        texts = "".join(t.text or "" for t in root.iter(ns + "text"))
        self.assertIn("test machine; medians of 3 repetitions; 2026-01-02", texts)

    def test_no_results(self):
        with open(self.json, "w", encoding="utf-8") as f:
            json.dump({"benchmarks": []}, f)
        self.assertEqual(chart.main([self.json, "-o", self.svg]), 1)
        self.assertFalse(os.path.exists(self.svg))


if __name__ == "__main__":
    unittest.main()
