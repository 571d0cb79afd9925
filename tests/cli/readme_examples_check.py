#!/usr/bin/env python3
"""readme_examples_check.py MOVARA README SCRATCH

Runs every command of the README's shell examples that starts with `movara`
(the lines of its ```sh blocks, a trailing "# ..." comment taken off), in
order, in a fresh folder SCRATCH with the built program first on PATH, so the
examples use the files that earlier examples made (the demo's first). Passes
when each exits 0; else names the line, its exit status and its first error
lines. Commands of other programs (the build scripts) are left to CI, which
runs them anyway."""
import os
import shutil
import subprocess
import sys


def commands_get(readme_text):
    commands = []
    inside = False
    for number, line in enumerate(readme_text.splitlines(), 1):
        if line.startswith("```"):
            inside = line.strip() == "```sh" if not inside else False
            continue
        if not inside:
            continue
        command = line.split(" #", 1)[0].strip()
        if command.startswith("movara ") or command == "movara":
            commands.append((number, command))
    return commands


def main():
    program, readme, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "bin"))
    os.symlink(os.path.abspath(program), os.path.join(scratch, "bin", "movara"))
    environment = dict(os.environ)
    environment["PATH"] = os.path.join(os.path.abspath(scratch), "bin") + os.pathsep + environment.get("PATH", "")
    with open(readme, encoding="utf-8") as file:
        commands = commands_get(file.read())
    if not commands:
        print(f"{readme}: no movara commands in its ```sh examples")
        return 1
    failures = 0
    for number, command in commands:
        run = subprocess.run(["bash", "-c", command], cwd=scratch, env=environment, capture_output=True, text=True,
                             timeout=600)
        if run.returncode != 0:
            failures += 1
            print(f"{readme}:{number}: `{command}` exited {run.returncode}")
            for line in run.stderr.splitlines()[:3]:
                print(f"    {line}")
    print(f"{len(commands) - failures} of {len(commands)} README commands ran as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
