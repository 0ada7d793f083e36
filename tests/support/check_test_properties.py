#!/usr/bin/env python3
"""Checks that every test ctest knows runs with the properties the build gives it.

A property given as a list to the test discovery used to arrive as its first entry only, the
rest read as property names and dropped: a property the window tests were given was lost
unseen. This reads what ctest itself will apply (--show-only=json-v1) and fails when a window
test does not count as the two jobs it is given, a widget test program lacks its offscreen
platform, or a test program lacks the sanitizer options compiled into it.

Usage: check_test_properties.py CTEST BUILD_DIR
"""
import json
import os
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
    tests = json.loads(shown.stdout)["tests"]
    faults = []
    programs = set()
    seen = {"window": 0, "program": 0}
    for test in tests:
        command = test.get("command") or []
        if not command:
            continue
        program = os.path.basename(command[0])
        if not program.startswith("test_"):
            continue
        programs.add(command[0])
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        name = test["name"]
        if program == "test_gui":
            seen["window"] += 1
            if properties.get("PROCESSORS") != 2:
                faults.append(f"{name}: a window test that does not count as two jobs (PROCESSORS 2)")
        else:
            seen["program"] += 1
            if "QT_QPA_PLATFORM=offscreen" not in properties.get("ENVIRONMENT", []):
                faults.append(f"{name}: no ENVIRONMENT QT_QPA_PLATFORM=offscreen (has {properties.get('ENVIRONMENT')})")
    for kind, count in seen.items():
        if count == 0:
            faults.append(f"no {kind} test was found: the discovery did not run")
    for program in sorted(programs):
        with open(program, "rb") as f:
            body = f.read()
        for option in (b"detect_leaks=", b"print_stacktrace=1"):
            if option not in body:
                faults.append(f"{program}: the sanitizer option {option.decode()} is not compiled in")
    for fault in faults[:50]:
        print(fault)
    if len(faults) > 50:
        print(f"... and {len(faults) - 50} more")
    print(f"{len(tests)} tests read, {len(programs)} programs, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
