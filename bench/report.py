#!/usr/bin/env python3
# The table of make bench: benchmark medians beside memcpy, whole-process
# medians beside coreutils, age, openssl, gpg and the floor program, peak
# memory, small messages beside other encryptions, and the figures held to.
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
    "XOR with two pads",
    "Poly1305",
]
MIB = 1024 * 1024
FILE_SIZES = ["1MiB", "64MiB", "1GiB", "max"]
TEXT_SIZES = ["1MiB", "64MiB", "1GiB"]
SIZE_LABEL = {"1MiB": "1 MiB", "64MiB": "64 MiB", "1GiB": "1 GiB", "max": "2 GiB - 482"}


def load_contention(path):
    """{'wait': [microseconds...], 'rate 8 eight': [rates...], ...}"""
    out = {}
    if not path or not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[2]:
                out.setdefault(parts[0], []).append(float(parts[2]))
    return out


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
    p.add_argument("--contention")
    p.add_argument("--large", default="0")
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
        big = bench.get(f"{op}/64MiB")
        share = f"{big[1] / memcpy64[1]:.2f}" if big and memcpy64 else "-"
        rows.append(cells + [share])
    print(table(["operation"] + SIZES + ["64 MiB / memcpy"], rows))
    tag, xor = bench.get("Poly1305/1GiB"), bench.get("XOR with two pads/1GiB")
    if tag and xor:
        print(f"Poly1305 of 1 GiB takes {xor[1] / tag[1]:.2f}x the time of the two pads' XOR of 1 GiB")
    print()

    # --- the durable key header write ---------------------------------------------------------
    print("Small encryptions and the durable key header write (microseconds per call)")
    small_rows = [
        ("crypterbinaireMem2 of 0 bytes (two layers)", "crypterbinaireMem2/0B"),
        ("crypterbinaireMem2 of 1 byte (two layers)", "crypterbinaireMem2/1B"),
        ("crypterMem2 of an empty text (two layers)", "crypterMem2/0B"),
        ("key header write with its flush (one layer's advance)", "KeyHeaderWrite/durable"),
        ("key header write without its flush", "KeyHeaderWrite/buffered"),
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
            proc_row("velm encrypt 64MiB", "base64 -w 60", text_size, "velm encrypt of the 64 MiB text"),
            proc_row("base64 -d", None, armour_size,
                     f"base64 -d of a {armour_size / MIB:.1f} MiB armour"),
            proc_row("velm decrypt 64MiB", "base64 -d", message_size,
                     f"velm decrypt of the {message_size / MIB:.1f} MiB message"),
            proc_row("cat source+pads", None, bytes_size, "cat of 64 MiB and both pads"),
            proc_row("new memory", None, 0, "new memory as much as velm encrypt's peak"),
            proc_row("velm encrypt letter", "age -a letter", 0, "velm encrypt of a 2 KB UTF-8 letter"),
            proc_row("age -a letter", None, 0, "age -a of the letter"),
        ]
        for sz in FILE_SIZES:
            for cmd, base in [("velm encrypt-file", "floor"), ("velm decrypt-file", "floor"),
                              ("untagged encrypt-file", None), ("untagged decrypt-file", None),
                              ("velm encrypt-file -", "velm encrypt-file"),
                              ("cat | velm encrypt-file -", "velm encrypt-file"), ("floor", None),
                              ("age", None), ("age -d", None), ("openssl", None),
                              ("openssl -d", None), ("gpg", None)]:
                rows.append(proc_row(f"{cmd} {sz}", f"{base} {sz}" if base else None, 0,
                                     f"{cmd} {SIZE_LABEL[sz]}"))
        for sz in TEXT_SIZES:
            for cmd, base, label in [
                    ("velm encrypt utf8", "openssl -a utf8", "velm encrypt"),
                    ("velm decrypt utf8", None, "velm decrypt"),
                    ("openssl -a utf8", None, "openssl -a"),
                    ("velm encrypt", "openssl -a", "velm encrypt --raw"),
                    ("velm decrypt", None, "velm decrypt --raw"),
                    ("openssl -a", None, "openssl -a"), ("age -a", None, "age -a")]:
                form = "UTF-8 text" if "utf8" in cmd else "Windows-1252 text"
                rows.append(proc_row(f"{cmd} {sz}", f"{base} {sz}" if base else None, 0,
                                     f"{label} {SIZE_LABEL[sz]} {form}"))
        print(table(["command", "seconds", "peak MiB", "peak / input", "ratio"],
                    [r for r in rows if r]))
        print("Each command writes a file that does not exist yet (the previous output is removed")
        print("first, and earlier writes are flushed, outside the time); velm's output appears under")
        print("its name only when complete. floor: bench/floor.c, the essential work of encrypt-file")
        print("alone (source and both pad stretches read in 1 MiB slices, XOR, written). untagged:")
        print("the same shell built with VELM_UNTAGGED_TIMING, its files without integrity tags.")
        print()

    if wine:
        print("win32 build under wine (not held to the figures; wine's start-up included)")
        rows = []
        native_of = {"wine velm encrypt": "velm encrypt 64MiB", "wine velm decrypt": "velm decrypt 64MiB",
                     "wine velm encrypt-file": "velm encrypt-file 64MiB",
                     "wine velm decrypt-file": "velm decrypt-file 64MiB",
                     "wine velm encrypt-file 1GiB": "velm encrypt-file 1GiB"}
        for name in ["wine velm --version", "wine velm encrypt", "wine velm decrypt",
                     "wine velm encrypt-file", "wine velm decrypt-file", "wine velm encrypt-file 1GiB"]:
            v = wine.get(name)
            if not v:
                continue
            native = procs.get(native_of.get(name, ""))
            rows.append([name, f"{v[0]:.3f}", f"{v[1] / 1024:.1f}",
                         f"{v[0] / native[0]:.1f}x native" if native else "-"])
        print(table(["command (64 MiB unless named)", "seconds", "peak MiB", "ratio"], rows))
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

    def secs(name):
        return procs[name][0] if procs.get(name) else None

    def over(name, baseline):
        x, y = secs(name), secs(baseline)
        return x / y if x and y else None

    def mib(name):
        return procs[name][1] / 1024 if procs.get(name) else None

    target("velm encrypt / base64 -w 60 (64 MiB text)", pratio("velm encrypt 64MiB", "base64 -w 60"), 1.0, True)
    target("velm decrypt / base64 -d (armour of the same size)", pratio("velm decrypt 64MiB", "base64 -d"), 1.0, True)
    target("Encode / memcpy throughput (64 MiB)", share("Encode"), 1 / 3, False)
    target("Decode / memcpy throughput (64 MiB)", share("Decode"), 1 / 5, False)
    for cmd, sizes in [("velm encrypt-file", FILE_SIZES), ("velm decrypt-file", FILE_SIZES),
                       ("velm encrypt", TEXT_SIZES), ("velm decrypt", TEXT_SIZES)]:
        for sz in sizes:
            if procs.get(f"{cmd} {sz}"):
                target(f"peak memory MiB: {cmd} {SIZE_LABEL[sz]}", mib(f"{cmd} {sz}"), 16, True, "{:.1f}")
    floor_size = "1GiB" if procs.get("floor 1GiB") else "64MiB"
    for cmd in ["velm encrypt-file", "velm decrypt-file"]:
        target(f"{cmd} / floor ({SIZE_LABEL[floor_size]})",
               over(f"{cmd} {floor_size}", f"floor {floor_size}"), 1.05, True)
    for op in ["encrypt-file", "decrypt-file"]:
        target(f"velm {op} / the same without tags ({SIZE_LABEL[floor_size]})",
               over(f"velm {op} {floor_size}", f"untagged {op} {floor_size}"), 1.10, True)
    for sz in ["64MiB", "1GiB"]:
        if not procs.get(f"velm encrypt-file {sz}"):
            continue
        target(f"velm encrypt-file / age ({SIZE_LABEL[sz]})", over(f"velm encrypt-file {sz}", f"age {sz}"), 0.50, True)
        target(f"velm encrypt-file / openssl enc -aes-256-ctr ({SIZE_LABEL[sz]})",
               over(f"velm encrypt-file {sz}", f"openssl {sz}"), 0.50, True)
        target(f"velm decrypt-file / age -d ({SIZE_LABEL[sz]})", over(f"velm decrypt-file {sz}", f"age -d {sz}"), 0.50, True)
        target(f"velm decrypt-file / openssl enc -d ({SIZE_LABEL[sz]})",
               over(f"velm decrypt-file {sz}", f"openssl -d {sz}"), 0.50, True)
    text_size = "1GiB" if procs.get("velm encrypt 1GiB") else "64MiB"
    target(f"velm encrypt / openssl enc -aes-256-ctr -a ({SIZE_LABEL[text_size]} text)",
           over(f"velm encrypt {text_size}", f"openssl -a {text_size}"), 1.00, True)
    target(f"velm encrypt / age -a ({SIZE_LABEL[text_size]} text)",
           over(f"velm encrypt {text_size}", f"age -a {text_size}"), 0.50, True)
    target(f"velm encrypt of UTF-8 text / openssl enc -aes-256-ctr -a of it ({SIZE_LABEL[text_size]})",
           over(f"velm encrypt utf8 {text_size}", f"openssl -a utf8 {text_size}"), 1.10, True)
    target(f"velm encrypt of UTF-8 text / velm encrypt --raw ({SIZE_LABEL[text_size]})",
           over(f"velm encrypt utf8 {text_size}", f"velm encrypt {text_size}"), 1.10, True)
    target("velm encrypt of a 2 KB UTF-8 letter / age -a of it",
           over("velm encrypt letter", "age -a letter"), 0.75, True)
    pipe_size = "1GiB" if procs.get("velm encrypt-file - 1GiB") else "64MiB"
    target(f"velm encrypt-file - <in >out / velm encrypt-file in ({SIZE_LABEL[pipe_size]})",
           over(f"velm encrypt-file - {pipe_size}", f"velm encrypt-file {pipe_size}"), 1.20, True)
    target(f"cat in | velm encrypt-file - >out / velm encrypt-file in ({SIZE_LABEL[pipe_size]})",
           over(f"cat | velm encrypt-file - {pipe_size}", f"velm encrypt-file {pipe_size}"), 1.15, True)
    x, y = mib(f"velm encrypt-file - {pipe_size}"), mib(f"velm encrypt-file {pipe_size}")
    target(f"peak memory, standard streams / file ({SIZE_LABEL[pipe_size]})",
           x / y if x and y else None, 1.20, True)
    for cmd in ["velm encrypt-file", "velm decrypt-file", "velm encrypt", "velm decrypt"]:
        if procs.get(f"{cmd} 1GiB"):
            target(f"time 1 GiB / 64 MiB: {cmd}", over(f"{cmd} 1GiB", f"{cmd} 64MiB"), 17, True, "{:.1f}")
    if a.large == "1" and wine:
        done = os.path.exists(a.wine + ".done") if a.wine else False
        targets.append(["win32 under wine, 1 GiB encrypt-file", "completes",
                        "completes" if done else "fails", "yes" if done else "NO"])
        w, n = wine.get("wine velm encrypt-file 1GiB"), procs.get("velm encrypt-file 1GiB")
        if w and n:
            target("win32 under wine, 1 GiB encrypt-file: peak MiB", w[1] / 1024, 16, True, "{:.1f}")
    contention = load_contention(a.contention)
    median = lambda k: statistics.median(contention[k]) if contention.get(k) else None
    wait = median("wait")
    target("longest wait of a 2 KB crypterMem2 beside a large crypterbinaire2, ms",
           wait / 1000 if wait is not None else None, 5, True, "{:.1f}")
    wait = median("wait processes")
    target("longest wait of a 2 KB velm encrypt beside a large velm encrypt-file (2 processes), ms",
           wait / 1000 if wait is not None else None, 5, True, "{:.1f}")
    r1, r8 = median("rate 1 eight"), median("rate 8 eight")
    target("small-message rate, 8 processes / 1, 8 user keys", r8 / r1 if r1 and r8 else None, 2.0,
           False)
    o1, o8 = median("rate 1 one"), median("rate 8 one")
    targets.append(["small-message rate, 8 processes / 1, one user key", "report",
                    f"{o8 / o1:.2f}" if o1 and o8 else "-", "-"])
    print("Figures to reach")
    print(table(["figure", "target", "measured", "reached"], targets))
    print()
    if contention:
        wsize = "a 1 GiB crypterbinaire2" if a.large == "1" else "a 64 MiB crypterbinaire2"
        print(f"Small messages: the wait is the longest 2 KB crypterMem2 beside {wsize}, less its")
        print("usual time, median of 3 runs, in one process (two threads) and through two processes")
        print("(velm encrypt of a 2 KB letter beside velm encrypt-file, less its median alone);")
        print("rates are messages a second of all processes together,")
        r = lambda k: f"{median(k):,.0f}" if median(k) else "-"
        print(f"medians of 3 runs: 1 process {r('rate 1 eight')}, 8 processes with 8 user keys "
              f"{r('rate 8 eight')}, 8 processes with one {r('rate 8 one')}.")
        print()
    print("memcpy copies between two buffers touched before the timing; every exported call")
    print("obtains its blocks new, which the rows 'memcpy into a new block' and")
    print("'Environment::NewPtr' price on their own; 'new memory' prices it for a process.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
