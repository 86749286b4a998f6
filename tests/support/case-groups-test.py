#!/usr/bin/env python3
"""The groups the suite runs (case-groups.cmake), a process for each few
cases of one test suite, take every case of every test program once: each
group's filter, as its program itself reads it, lists cases of one suite
only, and together an area's groups list its program's whole list, no case
twice and none left out; and each case is a test of its own as well.

Usage: case-groups-test.py <build folder>
"""
import collections
import concurrent.futures
import json
import os
import subprocess
import sys


def listed(program, *args):
    """The "Suite.Case" names the program lists (with the given filter)."""
    out = subprocess.run([program, "--gtest_list_tests", *args], capture_output=True, text=True,
                         check=True).stdout
    names, suite = [], ""
    for line in out.splitlines():
        if line.startswith("  "):
            names.append(suite + line.strip().split("  #")[0].split()[0])
        elif line.strip():
            suite = line.split("  #")[0].strip()
    return names


def main(build):
    tests = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True,
                                      text=True, check=True).stdout)["tests"]
    groups = collections.defaultdict(list)  # program: [(group, filter)]
    alone = set()
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        command = test.get("command") or []
        if "grouped" in labels:
            program = command[2]
            flt = next(a for a in command if a.startswith("--gtest_filter="))
            groups[program].append((test["name"], flt))
        elif "alone" in labels:
            alone.add(test["name"])
    if not groups:
        print("FAIL: no groups in", build)
        return 1

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for program, its_groups in sorted(groups.items()):
            # A disabled case runs in no group, as in no run of its program.
            whole = [c for c in listed(program) if "DISABLED_" not in c]
            taken = collections.Counter()
            lists = pool.map(lambda g: (g[0], listed(program, g[1])), its_groups)
            for name, cases in lists:
                if not cases:
                    failures.append(f"{name}: no case")
                suites = {c.split(".", 1)[0] for c in cases}
                if len(suites) > 1:
                    failures.append(f"{name}: cases of {len(suites)} suites")
                taken.update(cases)
            base = os.path.basename(program)
            for case in whole:
                if taken[case] != 1:
                    failures.append(f"{base}: {case} in {taken[case]} groups")
                if case not in alone:
                    failures.append(f"{base}: {case} is no test of its own")
            for case in set(taken) - set(whole):
                failures.append(f"{base}: {case} is no case of the program")
    for line in failures[:30]:
        print("FAIL:", line)
    if failures:
        return 1
    print(f"the groups of {len(groups)} programs take each of their cases once")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
