#!/usr/bin/env python3
"""Writes benchmarks/results.md from the JSON of every benchmark program of a
build, times the peer (Assimp reading the same motion as BVH) in the same run,
and copies the table into README.md between its result markers.

Usage: results_table.py --build BUILD_DIR --json FILE.json [--json ...]
                        --out results.md [--readme README.md]
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

# Targets: an import within 3 times its floor, an export within 5 times.
RATIO_TARGETS = {"vestan_import": 3.0, "orlune_export": 5.0}
# Motions the peer reads, as named by the import cases.
PEER_MOTIONS = ["rig60_30000/dense/30fps", "stock_male_30000/dense/30fps"]
PEER_RUNS = 3
PEER_SPEED_TARGET = 20.0
# The BVH reader's case that the peer reads the same file of, and its target.
BVH_READ_CASE = "bvh_read/file/30000"
BVH_READ_FILE = "motion_30000.bvh"
BVH_READ_SPEED_TARGET = 5.0
# Cases of the other benchmark programs with targets: bytes per second at
# least, and a peak of heap bytes at most this many times the file.
THROUGHPUT_TARGETS = {"json_read/file": 100e6, "json_write/file": 100e6}
PEAK_PER_FILE_TARGETS = {"json_read/file": 3.0, "json_write/file": 3.0}
# Cases with a target on their ratio to their floor (at most).
OTHER_RATIO_TARGETS = {"gltf_write/glb/30000": 3.0}
# Cases with a target on one of their counters: (counter, "at least" or
# "under", value, the counter's text in the table).
COUNTER_TARGETS = {
    "BM_batch_takes/files:2000/jobs:2/manual_time": ("speed_up", "at least", 1.8, "speed-up over -j 1"),
    "BM_batch_takes/files:2000/jobs:1/manual_time": ("ms_per_file_over_one_file", "under", 5.0, "ms a file over one file"),
    "retarget_transfer/10000": ("items_per_second", "at least", 100e3, "frames/s"),
}
# What Google Benchmark writes of every case; anything else is a counter of
# the case's own, shown in the table's last column.
STANDARD_KEYS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second",
    "items_per_second", "label", "error_occurred", "error_message", "aggregate_name", "aggregate_unit",
    "file_bytes", "peak_heap_bytes", "peak_live_block_bytes", "peak_per_file", "median_ms",
}
README_START = "<!-- benchmark-results:start -->"
README_END = "<!-- benchmark-results:end -->"


def milliseconds(entry, key):
    """A Google Benchmark time in milliseconds."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry[key] * scale


def number(value, digits=3):
    """Value with `digits` significant digits and thousands separators."""
    if value is None:
        return ""
    if value == 0:
        return "0"
    if abs(value) >= 10 ** digits:
        return f"{value:,.0f}"
    return f"{value:,.{digits}g}"


def rate(value):
    """Keys per second in M or k."""
    if not value:
        return ""
    if value >= 1e6:
        return f"{value / 1e6:.1f} M"
    return f"{value / 1e3:.0f} k"


def command_output(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine_lines():
    cpu = ""
    for line in command_output(["lscpu"]).splitlines():
        if line.startswith("Model name:"):
            cpu = line.split(":", 1)[1].strip()
    pretty = ""
    if os.path.exists("/etc/os-release"):
        with open("/etc/os-release", encoding="utf-8") as release:
            for line in release:
                if line.startswith("PRETTY_NAME="):
                    pretty = line.split("=", 1)[1].strip().strip('"')
    memory = ""
    if os.path.exists("/proc/meminfo"):
        with open("/proc/meminfo", encoding="utf-8") as meminfo:
            kilobytes = int(meminfo.readline().split()[1])
            memory = f"{kilobytes / 1024 / 1024:.1f} GiB"
    compiler = command_output(["c++", "--version"]).splitlines()
    return [
        f"- CPU: {cpu or platform.processor() or 'unknown'}, {os.cpu_count()} logical cores, {memory} memory",
        f"- System: {pretty or platform.system()}, kernel {platform.release()}",
        f"- Compiler: {compiler[0] if compiler else 'unknown'}; build type RelWithDebInfo (preset `default`)",
    ]


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"{one:.2f} / {five:.2f} / {fifteen:.2f}"


def case_parts(name):
    """('vestan_import', 'stock_male_300/dense/30fps') for a matrix case."""
    name = name.removesuffix("/manual_time")
    operation, _, motion = name.partition("/")
    return operation, motion


def assimp_median_ms(assimp, path):
    """Median wall time of `assimp info PATH -r` over PEER_RUNS runs, in ms,
    and the last line of its complaint when it fails ("" when it does not).
    A raw import (-r): the file read into Assimp's scene without its default
    post-processing, which Vestan has no counterpart of, and which refuses a
    skeleton whose joints all sit at the origin ("No meshes remaining")."""
    seconds = []
    for _ in range(PEER_RUNS):
        start = time.perf_counter()
        run = subprocess.run([assimp, "info", path, "-r"], capture_output=True, text=True)
        seconds.append(time.perf_counter() - start)
        if run.returncode != 0:
            return 0.0, (run.stderr.strip().splitlines() or run.stdout.strip().splitlines() or ["no message"])[-1]
    return statistics.median(seconds) * 1e3, ""


def bvh_peer_rows(build, bvh_read):
    """The row of the peer reading the BVH reader's own benchmark file, beside
    the reader's time on it. A row saying why when it cannot run; none when
    no BVH reader case ran."""
    if bvh_read is None:
        return []
    assimp = shutil.which("assimp")
    path = os.path.join(build, "benchmarks", "scratch", BVH_READ_FILE)
    if assimp is None:
        return ["| BVH peer skipped: `assimp` (Debian's assimp-utils) is not installed | | | | | | | | | |"]
    if not os.path.exists(path):
        return [f"| BVH peer skipped: {path} is missing | | | | | | | | | |"]
    peer_ms, failure = assimp_median_ms(assimp, path)
    if failure:
        return [f"| BVH peer skipped: `assimp info FILE -r` failed on {BVH_READ_FILE}: {failure} | | | | | | | | | |"]
    reader_ms = milliseconds(bvh_read, "real_time")
    speedup = peer_ms / reader_ms if reader_ms else 0
    met = "met" if speedup >= BVH_READ_SPEED_TARGET else "not met"
    numbers_per_second = bvh_read.get("items_per_second", 0) * reader_ms / peer_ms if peer_ms else 0
    return [
        f"| BVH peer: `assimp info FILE -r` on the file of {BVH_READ_CASE} ({os.path.getsize(path) / 1e6:.1f} MB) "
        f"| {number(peer_ms)} | {rate(numbers_per_second)} | | "
        f"BVH reader {number(speedup)} x faster | >= {BVH_READ_SPEED_TARGET:g} x: {met} | | | | |"
    ]


def peer_rows(build, imports):
    """Rows of the peer: Assimp reading each peer motion as BVH, beside Vestan
    reading it as SEQ. A row saying why when the peer cannot run."""
    movara = os.path.join(build, "movara")
    scratch = os.path.join(build, "benchmarks", "scratch")
    assimp = shutil.which("assimp")
    reason = ""
    if not os.access(movara, os.X_OK):
        reason = f"{movara} is not built"
    elif not any(
        line.split()[:1] == ["convert"]
        for line in subprocess.run([movara, "--help"], capture_output=True, text=True).stdout.splitlines()
    ):
        reason = "`movara convert` is not available in this build"
    elif assimp is None:
        reason = "`assimp` (Debian's assimp-utils) is not installed"
    if reason:
        return [f"| peer skipped: {reason} | | | | | | | | | |"]
    rows = []
    for motion in PEER_MOTIONS:
        seq = os.path.join(scratch, motion.replace("/", "_") + ".seq")
        bvh = os.path.join(scratch, "peer_" + motion.replace("/", "_") + ".bvh")
        vestan = imports.get(motion)
        if vestan is None or not os.path.exists(seq):
            rows.append(f"| peer skipped: no Vestan import of {motion} in this run | | | | | | | | | |")
            continue
        converted = subprocess.run([movara, "convert", seq, bvh], capture_output=True, text=True)
        if converted.returncode != 0:
            message = (converted.stderr.strip().splitlines() or ["no message"])[-1]
            rows.append(f"| peer skipped: `movara convert` failed for {motion}: {message} | | | | | | | | | |")
            continue
        peer_ms, failure = assimp_median_ms(assimp, bvh)
        if failure:
            rows.append(f"| peer skipped: `assimp info FILE -r` failed on {motion}: {failure} | | | | | | | | | |")
            continue
        keys = vestan.get("keys", 0)
        speedup = peer_ms / vestan["median_ms"] if vestan["median_ms"] else 0
        met = "met" if speedup >= PEER_SPEED_TARGET else "not met"
        rows.append(
            f"| peer: `assimp info FILE -r` on the BVH of {motion} ({os.path.getsize(bvh) / 1e6:.1f} MB) "
            f"| {number(peer_ms)} | {rate(keys / (peer_ms / 1e3))} | | "
            f"Vestan {number(speedup)} x faster | >= {PEER_SPEED_TARGET:g} x: {met} | | | | |"
        )
    return rows


def floor_key(name):
    """The name of a floor case without what makes it a floor:
    json_read/raw_floor/30000 -> json_read/30000,
    kinematics_forward_floor/30000 -> kinematics_forward/30000."""
    parts = []
    for index, part in enumerate(name.split("/")):
        if index == 0:
            part = part.removesuffix("_floor")
        elif "floor" in part:
            continue
        parts.append(part)
    return "/".join(parts)


def floor_find(name, floors):
    """The floor case of a case: the one whose floor_key is the case's name,
    or its name without one of its middle parts (json_read/file/30000 ->
    json_read/30000). None when it has none."""
    parts = name.split("/")
    candidates = [name] + ["/".join(parts[:index] + parts[index + 1:]) for index in range(1, len(parts) - 1)]
    return next((floors[key] for key in candidates if key in floors), None)


def wall_bytes_per_second(entry):
    """The case's file bytes per second of wall-clock time; None when it
    reports no file or no bytes/s. (Google Benchmark's own bytes/s is per
    second of the process's CPU time.)"""
    seconds = milliseconds(entry, "real_time") / 1e3
    if not entry.get("bytes_per_second") or not entry.get("file_bytes") or not seconds:
        return None
    return entry["file_bytes"] / seconds


def counters_text(entry):
    """The case's own counters (files/s, speed-up, load ...), "name value" each."""
    texts = []
    for key, value in entry.items():
        if key in STANDARD_KEYS or not isinstance(value, (int, float)) or isinstance(value, bool):
            continue
        texts.append(f"{key} {number(value)}")
    return "; ".join(texts)


def target_text(name, entry, ratio=None):
    """The targets of a case of another program, met or not; "" for none."""
    base = name.rsplit("/", 1)[0]
    texts = []
    ratio_target = OTHER_RATIO_TARGETS.get(name)
    if ratio_target is not None and ratio is not None:
        texts.append(f"ratio <= {ratio_target:g}: {'met' if ratio <= ratio_target else 'not met'}")
    counter_target = COUNTER_TARGETS.get(name)
    if counter_target is not None and counter_target[0] in entry:
        key, sense, value, text = counter_target
        seen = entry[key]
        met = seen >= value if sense == "at least" else seen < value
        texts.append(f"{text} {sense} {number(value)}: {'met' if met else 'not met'} ({number(seen)})")
    speed = THROUGHPUT_TARGETS.get(base)
    if speed is not None:
        # Judged on CPU time: on a shared machine the wall clock measures the
        # other processes and the disk as much as the case (the table shows both).
        seen = entry.get("bytes_per_second", 0)
        texts.append(f">= {speed / 1e6:g} MB/s of CPU time: {'met' if seen >= speed else 'not met'}")
    peak = PEAK_PER_FILE_TARGETS.get(base)
    if peak is not None and "peak_per_file" in entry:
        texts.append(f"peak <= {peak:g} x file: {'met' if entry['peak_per_file'] <= peak else 'not met'}")
    return "; ".join(texts)


def other_rows_get(entries):
    """The table of the cases outside the import/export matrix, from any
    benchmark program: time, bytes/s and items/s where the case reports
    them, the ratio to its floor case where it has one (a case with
    "floor" in its name and the same arguments), peak heap and the file."""
    floors = {}
    for program, entry in entries:
        if "floor" in entry["name"] and not entry.get("error_occurred"):
            floors[floor_key(entry["name"])] = entry
    rows = []
    for program, entry in entries:
        name = entry["name"]
        if entry.get("error_occurred"):
            rows.append(f"| {program} | {name}: skipped: {entry.get('error_message', '')} | | | | | | | | | | | |")
            continue
        time_ms = entry["median_ms"] if "median_ms" in entry else milliseconds(entry, "real_time")
        floor = None if "floor" in name else floor_find(name, floors)
        floor_ms = milliseconds(floor, "real_time") if floor else None
        ratio = time_ms / floor_ms if floor_ms else None
        bytes_per_second = entry.get("bytes_per_second")
        wall = wall_bytes_per_second(entry)
        # A case timed by hand (a whole program run, "/manual_time") gets
        # its rates from that wall time, not from the process's CPU time.
        if name.endswith("/manual_time") and bytes_per_second:
            wall, bytes_per_second = bytes_per_second, None
        peak = entry.get("peak_heap_bytes", entry.get("peak_live_block_bytes"))
        per_file = entry.get("peak_per_file")
        file_mb = entry.get("file_bytes", 0) / 1e6
        rows.append(
            f"| {program} | {name} | {number(time_ms)} "
            f"| {number(wall / 1e6) if wall else ''} "
            f"| {number(bytes_per_second / 1e6) if bytes_per_second else ''} "
            f"| {rate(entry.get('items_per_second'))} "
            f"| {number(floor_ms) if floor_ms else ''} | {number(ratio) if ratio else ''} "
            f"| {number(peak, 6) if peak else ''} | {number(per_file) if per_file else ''} "
            f"| {f'{file_mb:.2f}' if file_mb else ''} | {target_text(name, entry, ratio)} | {counters_text(entry)} |"
        )
    return rows


def representative_runs(benchmarks):
    """One entry per case: with repetitions, the run whose ratio to its floor
    (or, without a floor, whose time) is the median of the case's runs."""
    groups = {}
    for entry in benchmarks:
        if entry.get("run_type") == "aggregate":
            continue
        groups.setdefault(entry.get("run_name", entry["name"]), []).append(entry)
    chosen = []
    for runs in groups.values():
        good = [run for run in runs if not run.get("error_occurred")]
        if not good:
            chosen.append(runs[0])
            continue
        key = (lambda run: run["ratio"]) if all("ratio" in run for run in good) else (lambda run: run["real_time"])
        good.sort(key=key)
        chosen.append(good[(len(good) - 1) // 2])
    return chosen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--json", action="append", default=[])
    parser.add_argument("--out", required=True)
    parser.add_argument("--readme")
    parser.add_argument("--load-before", default="")
    parser.add_argument("--repetitions", default="once")
    parser.add_argument("--state", default="", help="how loaded the machine was, said in the table's text")
    arguments = parser.parse_args()

    entries = []
    programs = []
    program_of = {}
    for path in arguments.json:
        with open(path, encoding="utf-8") as source:
            document = json.load(source)
        program = os.path.basename(path).removesuffix(".json")
        ran = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
        programs.append(f"`{program}` ({ran.strftime('%H:%M UTC')})")
        for entry in representative_runs(document.get("benchmarks", [])):
            program_of[id(entry)] = program
            entries.append(entry)

    header = (
        "| Case | Time (median, ms) | Keys/s | Floor (ms) | Ratio to floor | Target "
        "| Peak block bytes | Largest track bytes | Model bytes/key | File (MB) |"
    )
    rule = "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|"
    matrix_rows = []
    others = []
    imports = {}
    bvh_read = None
    for entry in entries:
        if entry.get("run_type") == "aggregate":
            continue
        name = entry["name"]
        if entry.get("error_occurred"):
            others.append((program_of[id(entry)], entry))
            continue
        operation, motion = case_parts(name)
        peak = entry.get("peak_live_block_bytes")
        file_mb = entry.get("file_bytes", 0) / 1e6
        target = next((value for key, value in RATIO_TARGETS.items() if operation.startswith(key)), None)
        if target is not None and "median_ms" in entry:
            ratio = entry["ratio"]
            largest = entry.get("largest_track_bytes")
            matrix_rows.append(
                f"| {operation} {motion} | {number(entry['median_ms'])} | {rate(entry['keys_per_second'])} "
                f"| {number(entry['floor_ms'])} | {number(ratio)} | <= {target:g}: {'met' if ratio <= target else 'not met'} "
                f"| {number(peak, 6)} | {number(largest, 6)} | {number(entry.get('model_bytes_per_key'))} "
                f"| {file_mb:.2f} |"
            )
            if operation == "vestan_import":
                imports[motion] = entry
        else:
            if name == BVH_READ_CASE:
                bvh_read = entry
            others.append((program_of[id(entry)], entry))

    peer = peer_rows(arguments.build, imports) + bvh_peer_rows(arguments.build, bvh_read)
    commit = command_output(["git", "rev-parse", "--short", "HEAD"])
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        "# Benchmark results",
        "",
        f"Written by `scripts/benchmark.sh` on {now} (commit {commit or 'unknown'}) from "
        + ", ".join(programs)
        + " (each with the time its run ended).",
        "",
        *machine_lines(),
        f"- Load average (1 / 5 / 15 min): {arguments.load_before or 'unknown'} before the run, {load_text()} after",
        *([f"- Machine state: {arguments.state}"] if arguments.state else []),
        "",
        "Each case ran once." if arguments.repetitions == "once" else
        f"Each case ran {arguments.repetitions}; the row is the run with the median ratio to its floor (or time).",
        "Time is the median over the iterations of that run; the floor is timed in the same iterations,",
        "right before the case: for an import one read of the whole file into a fresh buffer and a byte swap of every",
        "32-bit word, for an export the same records built from keys in memory into one buffer and written",
        "with one write. Keys/s counts the file's key records. Peak block bytes is the most the plug-ins",
        "held at once through `mm_pointer_create`, beside the largest single track (the export sizes each",
        "track's buffer for a key at every frame of the range). Model bytes/key is the stand-in's heap held",
        "by the animation (the imported one, or the exported one), divided by its keys.",
        "",
        header,
        rule,
        *matrix_rows,
        *peer,
        "",
        "## Other cases",
        "",
        "Every other case of every benchmark program of the build. Time is wall-clock time per iteration, and",
        "MB/s the case's file (MB = 10^6 bytes) over it; MB/s of CPU time and items/s are over the process's",
        "CPU time, as Google Benchmark reports them (on a busy machine the two differ: the wall clock waits for",
        "the disk and for the cores); the floor is the case of the same program and arguments with \"floor\" in",
        "its name (the raw work it is set against: the same bytes read or written in one piece, the same",
        "arithmetic without the library), timed in the same run. Peak heap is the most the case held at once",
        "(the JSON cases: heap bytes through `operator new`; SEQ cases: the plug-ins' `mm_pointer_create`",
        "blocks), beside the file it reads or writes. Counters are the case's own figures (files/s, the",
        "speed-up of -j 2 over -j 1, the per-file overhead over one file of the same bytes, the load average",
        "while it ran, a picture's or page's bytes).",
        "",
        "| Program | Case | Time (ms) | MB/s | MB/s of CPU time | Items/s | Floor (ms) | Ratio to floor "
        "| Peak heap bytes | Peak / file | File (MB) | Target | Counters |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|",
        *other_rows_get(others),
        "",
    ]
    text = "\n".join(lines)
    with open(arguments.out, "w", encoding="utf-8") as out:
        out.write(text)

    if arguments.readme and os.path.exists(arguments.readme):
        with open(arguments.readme, encoding="utf-8") as source:
            readme = source.read()
        start = readme.find(README_START)
        end = readme.find(README_END)
        if start >= 0 and end > start:
            body = "\n".join(lines[2:]).replace("# Benchmark results", "")
            readme = readme[: start + len(README_START)] + "\n" + body + "\n" + readme[end:]
            with open(arguments.readme, "w", encoding="utf-8") as out:
                out.write(readme)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
