#!/usr/bin/env python3
"""The exit codes' enumeration against README.md's table of them.

Each code of `enum class ExitCode` (solver/run/exit_code.h) has a value of
its own, and README.md's table lists exactly those codes, with the same
values. Exits 1 naming each difference."""

import argparse
import pathlib
import re
import sys

ENUM = re.compile(r"enum class ExitCode\s*:\s*int\s*\{(?P<body>.*?)\};", re.S)
ENUMERATOR = re.compile(r"^\s*(?P<name>\w+)\s*=\s*(?P<value>\d+)\s*,", re.M)
TABLE_ROW = re.compile(r"^\|\s*(?P<value>\d+)\s*\|\s*`(?P<name>\w+)`\s*\|", re.M)


def enumeration(header_text):
    match = ENUM.search(header_text)
    if not match:
        return None
    return [(m["name"], int(m["value"])) for m in ENUMERATOR.finditer(match["body"])]


def table(readme_text):
    return [(m["name"], int(m["value"])) for m in TABLE_ROW.finditer(readme_text)]


def findings(codes, rows):
    if codes is None:
        return ["no enum class ExitCode in the header"]
    if not codes:
        return ["enum class ExitCode has no codes"]
    problems = []
    by_value = {}
    for name, value in codes:
        if value in by_value:
            problems.append("ExitCode::%s and ExitCode::%s share the value %d" % (by_value[value], name, value))
        by_value.setdefault(value, name)
    code_of = dict(codes)
    row_of = dict(rows)
    for name, value in codes:
        if name not in row_of:
            problems.append("README.md's table has no row for ExitCode::%s (%d)" % (name, value))
        elif row_of[name] != value:
            problems.append("README.md gives %s as %d, the enumeration as %d" % (name, row_of[name], value))
    for name, value in rows:
        if name not in code_of:
            problems.append("README.md lists %s (%d), which the enumeration does not have" % (name, value))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--header", required=True, type=pathlib.Path)
    parser.add_argument("--readme", required=True, type=pathlib.Path)
    arguments = parser.parse_args()
    problems = findings(enumeration(arguments.header.read_text(encoding="utf-8")),
                        table(arguments.readme.read_text(encoding="utf-8")))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("exit codes: %d, each its own value, as README.md lists them"
          % len(enumeration(arguments.header.read_text(encoding="utf-8"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
