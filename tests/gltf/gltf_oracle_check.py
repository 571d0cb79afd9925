#!/usr/bin/env python3
"""The glTF files of `movara convert` against programs other than this one.

    gltf_oracle_check.py MODE MOVARA DUMP SCRATCH [FILES...]

MOVARA is the program, DUMP the gltf_world_dump test aid (the kinematics
core's world positions of any input), SCRATCH a folder for the files made.
Modes:
  round_trip  BVH -> glTF -> BVH and SEQ (the demo's) -> GLB -> SEQ: the
              joints' world positions at sampled frames agree within float
              precision (1e-5 of the figure's height).
  validator   every file written (GLB and glTF of each input) passes the
              Khronos validator with 0 errors and 0 warnings.
  blender     one Blender run imports every GLB written as one armature with
              the same joints, whose world positions equal the core's within
              1e-4 m at frames where both have keys.
  exporters   BVH files exported as glTF by Blender and by Assimp read back
              with the same motion within 1e-3 of the figure's height.
  corpus      validator and Blender over every human take of the corpus
              folder given (FILES: the folder).
A missing tool skips the mode (exit 77) unless GLTF_ORACLES_REQUIRED=1.
"""
import json
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


def skip(reason):
    if os.environ.get("GLTF_ORACLES_REQUIRED") == "1":
        print("FAIL: " + reason + " (GLTF_ORACLES_REQUIRED=1)")
        sys.exit(1)
    print("SKIP: " + reason)
    sys.exit(SKIP)


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, text=True, **options)


class CHECK:
    def __init__(self, movara, dump, scratch):
        self.movara = movara
        self.dump_program = dump
        self.scratch = scratch
        self.failures = []
        self.dumps = 0
        if os.path.isdir(scratch):
            shutil.rmtree(scratch)
        os.makedirs(scratch)

    def fail(self, line):
        print("FAIL: " + line)
        self.failures.append(line)

    def convert(self, source, target, *extra):
        answer = run([self.movara, "convert", source, target, "--force"] + list(extra))
        if answer.returncode != 0:
            self.fail("convert %s %s: %s" % (source, target, answer.stderr.strip()))
            return False
        return True

    def dump(self, source, frames=12):
        self.dumps += 1
        out = os.path.join(self.scratch, "dump_%d.json" % self.dumps)
        plugins = os.path.join(os.path.dirname(self.movara), "plugins")
        answer = run([self.dump_program, plugins, source, out, str(frames)])
        if answer.returncode != 0:
            self.fail("dump %s: %s" % (source, answer.stderr.strip()))
            return None
        with open(out) as stream:
            return json.load(stream)["figures"]

    def name(self, source, extension):
        stem = os.path.splitext(os.path.basename(source))[0]
        return os.path.join(self.scratch, stem + "." + extension)


def height_get(figure):
    ys = [position[1] for frame in figure["frames"] for position in frame["positions"]]
    return max(max(ys) - min(ys), 1e-9)


def figures_compare(check, label, expected, actual, tolerance, scale=1.0):
    """World positions of joints of the same names at the same frames."""
    if len(expected) != len(actual):
        check.fail("%s: %d figures, expected %d" % (label, len(actual), len(expected)))
        return
    for figure_expected, figure_actual in zip(expected, actual):
        index = {name: position for position, name in enumerate(figure_actual["names"])}
        frames_actual = {frame["frame"]: frame["positions"] for frame in figure_actual["frames"]}
        worst = 0.0
        compared = 0
        for frame in figure_expected["frames"]:
            if frame["frame"] not in frames_actual:
                continue
            for position, name in enumerate(figure_expected["names"]):
                if name not in index:
                    continue
                a = frame["positions"][position]
                b = frames_actual[frame["frame"]][index[name]]
                worst = max(worst, max(abs(a[axis] * scale - b[axis]) for axis in range(3)))
                compared += 1
        if compared == 0:
            check.fail("%s: no joint and frame in common" % label)
        elif worst > tolerance:
            check.fail("%s: positions differ by %.3g, more than %.3g" % (label, worst, tolerance))
        else:
            print("ok: %s: %d positions within %.2g (largest difference %.3g)" % (label, compared, tolerance, worst))


def mode_round_trip(check, files):
    for source, written, figure in written_files(check, files):
        expected = check.dump(source)
        back = written + ".bvh"
        if expected is None or not check.convert(written, back):
            continue
        actual = check.dump(back)
        if actual is not None:
            reference = expected[figure]
            figures_compare(check, source + " -> " + os.path.basename(written) + " -> BVH", [reference], actual,
                            1e-5 * height_get(reference))
    demo = os.path.join(check.scratch, "demo")
    answer = run([check.movara, "demo", demo])
    if answer.returncode != 0:
        check.fail("demo: " + answer.stderr.strip())
        return
    # The demo's stock male (walk_0.seq). Its built skeleton (walk_1.seq)
    # has no model file, so a SEQ file written from it names the stock male
    # and cannot come back as itself, whatever the glTF file holds.
    for name in ["walk_0.seq"]:
        source = os.path.join(demo, name)
        glb = check.name(source, "glb")
        back = os.path.join(check.scratch, name + ".back.seq")
        if check.convert(source, glb) and check.convert(glb, back):
            expected, actual = check.dump(source, 50), check.dump(back, 50)
            if expected is not None and actual is not None:
                figures_compare(check, source + " -> GLB -> SEQ", expected, actual, 1e-5 * height_get(expected[0]))


def validator_available():
    if shutil.which("node") is None:
        skip("node is not installed")
    answer = run(["node", os.path.join(HERE, "gltf_validate.js")])
    if answer.returncode == 2:
        skip("the glTF validator is not installed (npm ci in tests/gltf/validator)")


def written_files(check, files, extensions=("glb", "gltf")):
    written = []
    for source in files:
        for extension in extensions:
            target = check.name(source, extension)
            if check.convert(source, target):
                # Several figures: one file per figure.
                stem, suffix = os.path.splitext(target)
                if os.path.exists(target):
                    written.append((source, target, 0))
                figure = 0
                while os.path.exists("%s_%d%s" % (stem, figure, suffix)):
                    written.append((source, "%s_%d%s" % (stem, figure, suffix), figure))
                    figure += 1
    return written


def validate(check, paths):
    if not paths:
        return
    answer = run(["node", os.path.join(HERE, "gltf_validate.js")] + paths)
    for line in answer.stdout.splitlines():
        print(line)
    if answer.returncode != 0:
        check.fail("the validator reports errors or warnings (above)")


def mode_validator(check, files):
    validator_available()
    validate(check, [path for _, path, _ in written_files(check, files)])


def blender_available():
    if shutil.which("blender") is None:
        skip("blender is not installed")


def blender_run(check, tasks):
    job = os.path.join(check.scratch, "blender_job.json")
    result = os.path.join(check.scratch, "blender_result.json")
    with open(job, "w") as stream:
        json.dump({"tasks": tasks}, stream)
    answer = run(["blender", "-b", "--factory-startup", "--python-exit-code", "1", "--python",
                  os.path.join(HERE, "gltf_blender_job.py"), "--", job, result])
    if answer.returncode != 0 or not os.path.exists(result):
        check.fail("blender failed: " + (answer.stdout + answer.stderr).strip()[-2000:])
        return None
    with open(result) as stream:
        return json.load(stream)["answers"]


def blender_imports_check(check, written):
    """One Blender run over every written GLB; `written`: (source, path, figure)."""
    tasks, expected = [], []
    for source, path, figure in written:
        figures = check.dump(source)
        if figures is None:
            continue
        reference = figures[figure]
        expected.append((path, reference))
        tasks.append({"kind": "import", "file": path, "frame_rate": reference["frame_rate"],
                      "frames": [frame["frame"] for frame in reference["frames"]], "names": reference["names"]})
    answers = blender_run(check, tasks)
    if answers is None:
        return
    for (path, reference), answer in zip(expected, answers):
        if "error" in answer:
            check.fail("%s: Blender: %s" % (path, answer["error"]))
            continue
        if answer["armatures"] != 1 or sorted(answer["bones"]) != sorted(reference["names"]):
            check.fail("%s: Blender made %d armatures with bones %s, expected one with %s" %
                       (path, answer["armatures"], answer["bones"][:8], reference["names"][:8]))
            continue
        actual = {"names": reference["names"], "frames": [
            {"frame": int(frame), "positions": [positions.get(name, [math.inf] * 3) for name in reference["names"]]}
            for frame, positions in answer["positions"].items()]}
        figures_compare(check, path + " in Blender", [reference], [actual], 1e-4)


def mode_blender(check, files):
    blender_available()
    blender_imports_check(check, written_files(check, files, ("glb",)))


def mode_exporters(check, files):
    blender_available()
    if shutil.which("assimp") is None:
        skip("assimp is not installed")
    tasks, sources = [], []
    for source in files:
        stem = os.path.splitext(os.path.basename(source))[0]
        out = os.path.join(check.scratch, stem + "_blender.glb")
        tasks.append({"kind": "export", "bvh": os.path.abspath(source), "out": out})
        sources.append((source, out))
    answers = blender_run(check, tasks) or []
    made = []
    for (source, out), answer in zip(sources, answers):
        if "error" in answer:
            check.fail("%s: Blender export: %s" % (source, answer["error"]))
        else:
            made.append((source, out, "Blender"))
    for source in files:
        out = os.path.join(check.scratch, os.path.splitext(os.path.basename(source))[0] + "_assimp.glb")
        answer = run(["assimp", "export", source, out, "-fglb2"])
        if answer.returncode != 0:
            check.fail("assimp export %s: %s" % (source, answer.stdout.strip()[-500:]))
        else:
            made.append((source, out, "Assimp"))
    for source, out, maker in made:
        expected = check.dump(source)
        back = out + ".bvh"
        if expected is None or not check.convert(out, back):
            continue
        actual = check.dump(back)
        if actual is None:
            continue
        # Both exporters take a BVH file's numbers as metres; the core as
        # centimetres: the read file is 100 times larger.
        height = height_get(expected[0])
        figures_compare(check, "%s's glTF of %s" % (maker, source), expected, actual, 1e-3 * height * 100, 100.0)
        # And into a SEQ file through Orlune.
        check.convert(out, out + ".seq")


def corpus_files(folder):
    manifest = os.path.join(folder, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        return []
    takes = []
    with open(manifest) as stream:
        header = stream.readline().rstrip("\n").split("\t")
        for line in stream:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            # A human take: a skeleton of a body (15 joints or more) with
            # frames, and no note of a malformed file.
            try:
                joints, frames = int(row.get("joints") or 0), int(row.get("frames") or 0)
            except ValueError:
                continue
            if joints >= 15 and frames >= 1 and not row.get("parser_notes"):
                takes.append(os.path.join(folder, row["local"]))
    return takes


def mode_corpus(check, files):
    folder = files[0]
    if os.environ.get("GLTF_CORPUS_CHECK") != "1":
        print("SKIP: the corpus check runs with GLTF_CORPUS_CHECK=1 (minutes)")
        sys.exit(SKIP)
    if not os.path.isdir(folder):
        print("SKIP: the corpus folder %s is absent" % folder)
        sys.exit(SKIP)
    validator_available()
    blender_available()
    takes = corpus_files(folder)
    written = written_files(check, takes, ("glb",))
    print("%d human takes, %d files written" % (len(takes), len(written)))
    validate(check, [path for _, path, _ in written])
    blender_imports_check(check, written)


def main():
    mode, movara, dump, scratch = sys.argv[1:5]
    files = sys.argv[5:]
    check = CHECK(movara, dump, scratch)
    {"round_trip": mode_round_trip, "validator": mode_validator, "blender": mode_blender,
     "exporters": mode_exporters, "corpus": mode_corpus}[mode](check, files)
    if check.failures:
        print("%d failures" % len(check.failures))
        sys.exit(1)
    print("all checks passed")


main()
