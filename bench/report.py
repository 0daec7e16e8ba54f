#!/usr/bin/env python3
# The table of make bench: benchmark medians beside memcpy, whole-process
# medians beside coreutils, peak memory, and the figures the project holds to.
import argparse
import json
import os
import statistics
import sys

SIZES = ["1KiB", "1MiB", "64MiB"]
OPERATIONS = [
    "memcpy",
    "memcpy into a new block",
    "Environment::NewPtr",
    "KeyCipher::Encrypt",
    "KeyCipher::Decrypt",
    "Encode",
    "Decode",
    "TextToCanonical",
    "TextFromCanonical",
    "crypterMem2",
    "decrypterMem2",
    "crypterbinaireMem2",
    "decrypterbinaireMem2",
]
EXPORTED = ["crypterMem2", "decrypterMem2", "crypterbinaireMem2", "decrypterbinaireMem2"]
MIB = 1024 * 1024


def load_bench(path):
    """Median of every benchmark: {name: (seconds per iteration, bytes per second)}."""
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    medians = {}
    singles = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"]).replace("/manual_time", "")
        if b.get("error_occurred"):
            medians[name] = None
            continue
        seconds = b["real_time"] * scale[b.get("time_unit", "ns")]
        value = (seconds, b.get("bytes_per_second", 0.0))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = value
        else:
            singles.setdefault(name, value)
    for name, value in singles.items():
        medians.setdefault(name, value)
    return medians, data.get("context", {})


def load_processes(path):
    """{name: (median seconds, median peak KiB, runs)}."""
    runs = {}
    if not path or not os.path.exists(path):
        return {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            name, _, ns, rss = parts
            runs.setdefault(name, ([], []))
            runs[name][0].append(int(ns) / 1e9)
            runs[name][1].append(int(rss))
    return {n: (statistics.median(t), statistics.median(m), len(t)) for n, (t, m) in runs.items()}


def table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(cells):
        out = []
        for i, c in enumerate(cells):
            out.append(str(c).ljust(widths[i]) if i == 0 else str(c).rjust(widths[i]))
        return "| " + " | ".join(out) + " |"
    sep = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


def rate(value):
    if value is None:
        return "failed"
    mib = value[1] / MIB
    return f"{mib:,.0f}" if mib >= 10 else f"{mib:.2f}"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", required=True)
    p.add_argument("--processes")
    p.add_argument("--wine")
    p.add_argument("--text")
    p.add_argument("--bytes")
    p.add_argument("--message")
    p.add_argument("--armour")
    p.add_argument("--runs", default="?")
    p.add_argument("--reps", default="?")
    a = p.parse_args()

    bench, context = load_bench(a.bench)
    procs = load_processes(a.processes)
    wine = load_processes(a.wine)
    size = lambda path: os.path.getsize(path) if path and os.path.exists(path) else 0
    text_size, bytes_size = size(a.text), size(a.bytes)
    targets = []

    print("velmorix performance (make bench): native Release build,", end=" ")
    print(f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz")
    print(f"Figures are medians: benchmarks of {a.reps} repetitions, processes of {a.runs} runs,")
    print("measured side by side in one run; ratios, not absolute times, carry over to other machines.")
    print()

    # --- in-process throughput -------------------------------------------------------------
    print("In-process throughput in MiB/s of data (Google Benchmark), beside memcpy of as many bytes")
    memcpy64 = bench.get("memcpy/64MiB")
    rows = []
    for op in OPERATIONS:
        cells = [op] + [rate(bench.get(f"{op}/{s}")) for s in SIZES]
        big, small = bench.get(f"{op}/64MiB"), bench.get(f"{op}/1MiB")
        share = f"{big[1] / memcpy64[1]:.2f}" if big and memcpy64 else "-"
        growth = f"{big[0] / small[0]:.0f}x" if big and small else "-"
        rows.append(cells + [share, growth])
    print(table(["operation"] + SIZES + ["64 MiB / memcpy", "time 64 MiB / 1 MiB"], rows))
    print()

    # --- the durable key header write ---------------------------------------------------------
    print("Small encryptions and the durable key header write (microseconds per call)")
    small_rows = [
        ("crypterbinaireMem2 of 0 bytes (two layers)", "crypterbinaireMem2/0B"),
        ("crypterbinaireMem2 of 1 byte (two layers)", "crypterbinaireMem2/1B"),
        ("crypterMem2 of an empty text (two layers)", "crypterMem2/0B"),
        ("key header write with fsync (one layer's advance)", "KeyHeaderWrite/durable"),
        ("key header write without fsync", "KeyHeaderWrite/buffered"),
    ]
    rows = []
    for label, name in small_rows:
        v = bench.get(name)
        rows.append([label, f"{v[0] * 1e6:,.0f}" if v else "-"])
    if procs.get("velm encrypt-file 1B"):
        rows.append(["velm encrypt-file of 1 byte, whole process",
                     f"{procs['velm encrypt-file 1B'][0] * 1e6:,.0f}"])
    print(table(["call", "us"], rows))
    durable, buffered = bench.get("KeyHeaderWrite/durable"), bench.get("KeyHeaderWrite/buffered")
    one = bench.get("crypterbinaireMem2/1B")
    if durable and buffered and one:
        share = 2 * (durable[0] - buffered[0]) / one[0]
        print(f"The two waits for stable storage are about {100 * share:.0f}% of a 1-byte encryption.")
    print()

    # --- whole processes ---------------------------------------------------------------------
    def proc_row(name, baseline, input_size, label=None):
        v = procs.get(name)
        if not v:
            return None
        ratio = "-"
        if baseline and procs.get(baseline):
            ratio = f"{v[0] / procs[baseline][0]:.2f}x {baseline}"
        peak = v[1] * 1024
        return [label or name, f"{v[0]:.3f}", f"{peak / MIB:.1f}",
                f"{peak / input_size:.2f}" if input_size else "-", ratio]

    if procs:
        print("Whole processes on the same bytes (median wall time, peak resident memory)")
        message_size, armour_size = size(a.message), size(a.armour)
        rows = [
            proc_row("base64 -w 60", None, text_size, "base64 -w 60 of the 64 MiB text"),
            proc_row("velm encrypt", "base64 -w 60", text_size, "velm encrypt of the 64 MiB text"),
            proc_row("base64 -d", None, armour_size,
                     f"base64 -d of a {armour_size / MIB:.1f} MiB armour"),
            proc_row("velm decrypt", "base64 -d", message_size,
                     f"velm decrypt of the {message_size / MIB:.1f} MiB message"),
            proc_row("cat source+pads", None, bytes_size, "cat of 64 MiB and both pads"),
            proc_row("velm encrypt-file", "cat source+pads", bytes_size, "velm encrypt-file of 64 MiB"),
            proc_row("velm decrypt-file", "cat source+pads", bytes_size, "velm decrypt-file of 64 MiB"),
            proc_row("new memory", None, 0, "new memory as much as velm encrypt's peak"),
            proc_row("velm encrypt 1MiB", None, 0),
            proc_row("velm decrypt 1MiB", None, 0),
            proc_row("velm encrypt-file 1MiB", None, 0),
            proc_row("velm decrypt-file 1MiB", None, 0),
        ]
        print(table(["command", "seconds", "peak MiB", "peak / input", "ratio"],
                    [r for r in rows if r]))
        print("Each command writes a file that does not exist yet (the previous output is removed")
        print("first, and earlier writes are flushed, outside the time); velm's output appears under")
        print("its name only when complete.")
        print()

    if wine:
        print("win32 build under wine (not held to the figures; wine's start-up included)")
        rows = []
        for name in ["wine velm --version", "wine velm encrypt", "wine velm decrypt",
                     "wine velm encrypt-file", "wine velm decrypt-file"]:
            v = wine.get(name)
            if not v:
                continue
            native = procs.get(name.replace("wine ", ""))
            rows.append([name, f"{v[0]:.3f}", f"{v[1] / 1024:.1f}",
                         f"{v[0] / native[0]:.1f}x native" if native else "-"])
        print(table(["command (64 MiB)", "seconds", "peak MiB", "ratio"], rows))
        print()

    # --- figures to reach ------------------------------------------------------------------------
    def target(label, value, limit, at_most, fmt="{:.2f}"):
        if value is None:
            targets.append([label, ("<= " if at_most else ">= ") + fmt.format(limit), "-", "not measured"])
            return
        ok = value <= limit if at_most else value >= limit
        targets.append([label, ("<= " if at_most else ">= ") + fmt.format(limit), fmt.format(value),
                        "yes" if ok else "NO"])

    def pratio(name, baseline):
        if procs.get(name) and procs.get(baseline):
            return procs[name][0] / procs[baseline][0]
        return None

    def peak(name, input_size):
        if procs.get(name) and input_size:
            return procs[name][1] * 1024 / input_size
        return None

    def share(op):
        v, m = bench.get(f"{op}/64MiB"), memcpy64
        return v[1] / m[1] if v and m else None

    def growth(a_name, b_name, source):
        v, w = source.get(a_name), source.get(b_name)
        return v[0] / w[0] if v and w else None

    target("velm encrypt / base64 -w 60 (64 MiB text)", pratio("velm encrypt", "base64 -w 60"), 1.0, True)
    target("velm decrypt / base64 -d (armour of the same size)", pratio("velm decrypt", "base64 -d"), 1.0, True)
    target("Encode / memcpy throughput (64 MiB)", share("Encode"), 1 / 3, False)
    target("Decode / memcpy throughput (64 MiB)", share("Decode"), 1 / 5, False)
    target("velm encrypt-file / cat (64 MiB)", pratio("velm encrypt-file", "cat source+pads"), 1.5, True)
    target("velm decrypt-file / cat (64 MiB)", pratio("velm decrypt-file", "cat source+pads"), 1.5, True)
    target("peak memory / source: velm encrypt-file", peak("velm encrypt-file", bytes_size), 3.2, True)
    target("peak memory / source: velm encrypt", peak("velm encrypt", text_size), 4.5, True)
    for cmd in ["velm encrypt", "velm decrypt", "velm encrypt-file", "velm decrypt-file"]:
        target(f"time 64 MiB / 1 MiB: {cmd} (process)", growth(cmd, cmd + " 1MiB", procs), 70, True,
               "{:.0f}")
    for op in EXPORTED:
        target(f"time 64 MiB / 1 MiB: {op} (in process)",
               growth(f"{op}/64MiB", f"{op}/1MiB", bench), 70, True, "{:.0f}")
    print("Figures to reach")
    print(table(["figure", "target", "measured", "reached"], targets))
    print()
    print("memcpy copies between two buffers touched before the timing; every exported call")
    print("obtains its blocks new, which the rows 'memcpy into a new block' and")
    print("'Environment::NewPtr' price on their own; 'new memory' prices it for a process.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
