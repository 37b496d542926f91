#!/usr/bin/python3
"""Peak memory of commands: runs each command RUNS times and prints, as JSON, the median of its maximum resident
set size in KiB, as GNU time reports it from the kernel's accounting of the finished process.

    bench/peak_memory.py RUNS NAME COMMAND [NAME COMMAND ...]

Each command runs through sh -c under /usr/bin/time, itself started by a shell: a process this Python forked
itself could count Python's own memory, since the high-water mark of a process survives exec.
"""
import json
import statistics
import subprocess
import sys
import tempfile


def peak_kib(command):
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run(["bash", "-c", '/usr/bin/time -f %M -o "$1" sh -c "$2"', "bash", report.name, command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit("%s failed (%d): %s" % (command, done.returncode, done.stderr))
        return int(report.read().split()[-1])


def main(argv):
    runs = int(argv[1])
    pairs = argv[2:]
    result = {}
    for name, command in zip(pairs[0::2], pairs[1::2]):
        result[name] = statistics.median(peak_kib(command) for _ in range(runs))
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
