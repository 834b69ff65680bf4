#!/usr/bin/env python3
"""Checks every copy of TORLEK's fixed paths against cmake/fixed_paths.txt,
where each is written once, and fails, naming the file and what differs, on:
- a value the shell scripts' functions (scripts/wine_prefix.sh) give otherwise,
  or a Windows path they place elsewhere in a Wine prefix;
- a hand-written copy of a path or name in a source file, outside the few
  files below that use the same names for a purpose of their own;
- a path in the documents (written by hand) that is not one of the file's;
and, for a build, when given its products:
- a constant of the generated fixed_paths.h that is missing, extra or holds
  another value;
- a built program whose UTF-16 strings lack the values named for it, or hold
  another spelling of one;
- the stand-in not named as the solver is;
- an NSIS define of the set-up (fixed_paths.nsh) that is missing, extra or
  holds another value;
- the portable zip's README.txt or the marker text lacking a value.

    check_fixed_paths.py --source-root DIR --bash BASH
        [--header FIXED_PATHS_H] [--program EXE NAME[,NAME...]]... [--standin-exe EXE]
        [--nsis-defines NSH] [--portable-readme TXT] [--standin-marker-text TXT]

NAME is a name of the file (WORK_FOLDER, ...) or of a value made from them
(SOLVER_PROGRAM, SCRIPT_PATH, STANDIN_MARKER_NAME).

The values made from the file's are made here again, independently of
cmake/fixed_paths.cmake and fixed_path: a drift between the two shows.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

NAMES = ("WORK_FOLDER", "SCRIPT_NAME", "LISTING_NAME", "SOLVER_FOLDER", "SOLVER_NAME", "STANDIN_MARKER_EXTENSION")

# Files that use some of the names for a purpose of their own, never as the
# paths TORLEK.exe, the set-up and the scripts share: the portable solver's
# tools and tests run it in a folder of theirs on files named as the solver
# names them. Each with the needles (below) it may hold.
OWN_USES = {
    "tools/calculix_peer.py": {"script name", "listing name"},
    "bench/solver_vs_calculix.py": {"script name", "listing name"},
    "bench/standin_vs_native.py": {"script name", "listing name"},
    "tests/solver/analysis_tests.cpp": {"listing name"},
}
# The file itself; this check, which makes what it looks for from it; and
# The documents, which name the paths by hand and are checked on their own.
DOCUMENTS = ("README.md", "solver/README.md", "bench/README.md")
NOT_SCANNED = {"cmake/fixed_paths.txt", "tests/fixed_paths/check_fixed_paths.py", *DOCUMENTS}

failures = []


def fail(where, text):
    failures.append("%s: %s" % (where, text))


def read_fixed_paths(path):
    """The file's values, by its rules: NAME=value a line, the value all after
    the first "="; "#" lines and empty lines skipped."""
    values = {}
    with open(path, "rb") as source:
        data = source.read()
    if b"\r" in data:
        fail(path, "holds a carriage return (CMake drops it, bash would not): LF line ends only")
    for number, line in enumerate(data.decode("utf-8").split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, equals, value = line.partition("=")
        if not equals or name not in NAMES:
            fail("%s:%d" % (path, number), "not a known NAME=value line: %r" % line)
        elif name in values:
            fail("%s:%d" % (path, number), "%s given a second time" % name)
        else:
            values[name] = value
    for name in NAMES:
        if name not in values:
            fail(path, "no %s" % name)
            values[name] = "X:\\missing-%s" % name
    return values


def made_values(v):
    """The values made from the file's, as the build and the scripts make them."""
    solver_folder_parts = v["SOLVER_FOLDER"].split("\\")
    return {
        "SCRIPT_PATH": v["WORK_FOLDER"] + "\\" + v["SCRIPT_NAME"],
        "SOLVER_PROGRAM": v["SOLVER_FOLDER"] + "\\" + v["SOLVER_NAME"],
        "STANDIN_MARKER_NAME": v["SOLVER_NAME"] + v["STANDIN_MARKER_EXTENSION"],
        "WORK_DRIVE": v["WORK_FOLDER"][:3],
        "SOLVER_PROGRAM_FILES": "\\".join(solver_folder_parts[:2]),
    }


def needles(v):
    """What gives away a copy of a path or name, in any of its spellings:
    Windows ("\\"), C++ ("\\\\") or Unix ("/")."""
    any_separator = r"(?:\\\\|\\|/)"
    below_first_folder = v["SOLVER_FOLDER"].split("\\")[2:]
    found = {
        "work folder": re.escape(v["WORK_FOLDER"].split("\\")[-1]),
        "solver name": re.escape(v["SOLVER_NAME"]),
        "marker extension": re.escape(v["STANDIN_MARKER_EXTENSION"]),
        "script name": re.escape(v["SCRIPT_NAME"]),
        "listing name": re.escape(v["LISTING_NAME"]),
    }
    # Any two folders of the solver's path in a row, below its first folder.
    pairs = [re.escape(a) + any_separator + re.escape(b) for a, b in zip(below_first_folder, below_first_folder[1:])]
    if pairs:
        found["solver folder"] = "|".join(pairs)
    return {key: re.compile(pattern, re.IGNORECASE) for key, pattern in found.items()}


def in_prefix(path, prefix, d_folder):
    """A Windows path as Wine in `prefix` has it, with D: at `d_folder`."""
    drive, rest = path[0].lower(), path[3:].replace("\\", "/")
    top = {"c": prefix + "/drive_c", "d": d_folder}.get(drive, prefix + "/dosdevices/" + drive + ":")
    return top + ("/" + rest if rest else "")


def run_bash(bash, root, command, arguments, fixed_paths_file=None):
    """(exit status, stdout) of the shell function `command` on `arguments`
    after sourcing scripts/wine_prefix.sh, reading `fixed_paths_file` if
    given."""
    script = 'source "$0/scripts/wine_prefix.sh"\n'
    if fixed_paths_file:
        script += "torlek_fixed_paths_file=%s\n" % shlex.quote(fixed_paths_file)
    run = subprocess.run([bash, "-c", script + command + ' "$@"', root] + list(arguments),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.returncode, run.stdout.decode("utf-8")


def check_shell(bash, root, v, made):
    where = "scripts/wine_prefix.sh"
    for name, expected in list(v.items()) + [(k, made[k]) for k in ("SCRIPT_PATH", "SOLVER_PROGRAM",
                                                                      "STANDIN_MARKER_NAME")]:
        status, out = run_bash(bash, root, "fixed_path", [name])
        if status != 0 or out != expected + "\n":
            fail(where, "fixed_path %s gives %r (status %d), not %r" % (name, out, status, expected))

    prefix, d_folder = "/prefix", "/d folder"
    placed = [
        ("solver_path_in_prefix", [prefix], in_prefix(made["SOLVER_PROGRAM"], prefix, d_folder)),
        ("work_folder_in_prefix", [prefix, d_folder], in_prefix(v["WORK_FOLDER"], prefix, d_folder)),
    ]
    for command, arguments, expected in placed:
        status, out = run_bash(bash, root, command, arguments)
        if status != 0 or out != expected + "\n":
            fail(where, "%s %s gives %r (status %d), not %r" % (command, arguments, out, status, expected))

    # unix_path_in_prefix on paths of every kind; None: it must fail.
    cases = [
        ("c:\\A\\B c", "/prefix/drive_c/A/B c"),
        ("C:\\", "/prefix/drive_c"),
        ("D:\\x y\\z", "/d folder/x y/z"),
        ("e:\\x\\y", "/prefix/dosdevices/e:/x/y"),
        ("x\\relative", None),
        ("C:", None),
        ("", None),
    ]
    for path, expected in cases:
        status, out = run_bash(bash, root, "unix_path_in_prefix", [prefix, d_folder, path])
        if expected is None:
            if status == 0:
                fail(where, "unix_path_in_prefix takes %r, which is no full Windows path, giving %r" % (path, out))
        elif status != 0 or out != expected + "\n":
            fail(where, "unix_path_in_prefix %r gives %r (status %d), not %r" % (path, out, status, expected))

    # The reader on a file of its own: a value with "=" and blanks, a CR LF
    # line, a last line without its line end, and names it lacks.
    with tempfile.NamedTemporaryFile("wb", suffix=".txt", delete=False) as sample:
        sample.write(b"# A=commented\nA=x = y  \nB=crlf\r\nAB=other\nC=last")
    try:
        for name, expected in [("A", "x = y  "), ("B", "crlf"), ("AB", "other"), ("C", "last"), ("AX", None),
                               ("#A", None), ("", None)]:
            status, out = run_bash(bash, root, "fixed_path", [name], sample.name)
            if expected is None:
                if status == 0:
                    fail(where, "fixed_path finds %r, which the file does not have, giving %r" % (name, out))
            elif status != 0 or out != expected + "\n":
                fail(where, "fixed_path %r reads %r (status %d), not %r" % (name, out, status, expected))
    finally:
        os.unlink(sample.name)


def source_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode == 0:
        return sorted(set(name for name in listed.stdout.decode("utf-8").split("\0") if name))
    names = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in (".git", "build")]
        names += [os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/") for f in files]
    return sorted(names)


def check_no_copies(root, found):
    for name in source_files(root):
        if name in NOT_SCANNED:
            continue
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            continue  # deleted from the work tree
        with open(path, "rb") as source:
            data = source.read()
        if b"\0" in data:
            continue  # not text
        text = data.decode("utf-8", errors="replace")
        allowed = OWN_USES.get(name, set())
        for key, pattern in found.items():
            if key in allowed:
                continue
            for match in pattern.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                fail("%s:%d" % (name, line), "a copy of the %s (%r): take it from cmake/fixed_paths.txt"
                     % (key, match.group(0)))


def check_documents(root, v, made, found):
    """The documents name the paths by hand: each path in them must be one of
    the file's, as Windows or the run command (D: at ~/TORLEK-D) has it, or
    one of its bare names; README.md names every path a user needs."""
    required = [v["WORK_FOLDER"], made["SCRIPT_PATH"], made["SOLVER_PROGRAM"], made["STANDIN_MARKER_NAME"]]
    run_folder = in_prefix(v["WORK_FOLDER"], "", "~/TORLEK-D")
    allowed = set(required) | {
        v["SOLVER_FOLDER"],
        v["SCRIPT_NAME"],
        v["LISTING_NAME"],
        v["SOLVER_NAME"],
        run_folder,
        run_folder + "/" + v["SCRIPT_NAME"],
        run_folder + "/" + v["LISTING_NAME"],
        # The stand-in's results beside its listing (solver/run/solver_run.h).
        run_folder + "/file.vtu",
        # The two builds' stand-ins, for 32-bit and 64-bit Windows.
        "build/win32/standin/" + v["SOLVER_NAME"],
        "build/win64/standin/" + v["SOLVER_NAME"],
    }
    for name in DOCUMENTS:
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as document:
            text = document.read()
        if name == "README.md":
            for quoted in required:
                if "`%s`" % quoted not in text:
                    fail(name, "does not name `%s`" % quoted)
        for number, line in enumerate(text.split("\n"), 1):
            # The portable solver's usage: the names there are its command line's.
            if line.startswith("    ") and ("torlek_solver" in line or "calculix_peer.py" in line):
                continue
            spans = [(m.start(), m.end(), m.group(1)) for m in re.finditer(r"`([^`]*)`", line)]
            for key, pattern in found.items():
                for match in pattern.finditer(line):
                    span = next((s for s in spans if s[0] < match.start() < s[1]), None)
                    quoted = span[2] if span else None
                    if quoted not in allowed:
                        fail("%s:%d" % (name, number), "%r is not one of cmake/fixed_paths.txt's paths (%s)"
                             % (quoted if quoted is not None else line.strip(), key))


def fragment_of(text, start, end, values):
    """Whether text[start:end] begins a piece of one of `values` that the text
    holds from that value's first character on: the compiler may build a
    string from constants of its own, which then hold leading pieces of it."""
    for value in values:
        for offset in range(len(value) - (end - start) + 1):
            if value[offset:offset + end - start] == text[start:end] and start >= offset \
                    and text[start - offset:start] == value[:offset]:
                return True
    return False


def check_program(path, expected, found, known):
    """Each of `expected` is a whole UTF-16LE string of the program (ended by
    a NUL, after no path character), and a needle in its UTF-16 text is always
    inside one of them or a leading piece of one of the `known` values."""
    with open(path, "rb") as program:
        data = program.read()
    name = os.path.basename(path)
    present = set()
    for start in (0, 1):
        chunk = data[start:]
        text = chunk[:len(chunk) // 2 * 2].decode("utf-16-le", errors="replace")
        strings = []
        for value in expected:
            for match in re.finditer(re.escape(value) + "\0", text):
                if match.start() == 0 or not " " <= text[match.start() - 1] <= "~":
                    strings.append((match.start(), match.end() - 1))
                    present.add(value)
        for key, pattern in found.items():
            for match in pattern.finditer(text):
                if not any(begin <= match.start() and match.end() <= end for begin, end in strings) \
                        and not fragment_of(text, match.start(), match.end(), known):
                    around = text[max(0, match.start() - 40):match.end() + 40]
                    around = "".join(c if " " <= c <= "~" else "." for c in around)
                    fail(name, "a %s outside %s, at byte %d: %r" % (key, sorted(expected), start + 2 * match.start(),
                                                                    around))
    for value in sorted(set(expected) - present):
        fail(name, "has no UTF-16 string %r" % value)


def check_header(path, v, made):
    expected = {
        "WorkFolder": v["WORK_FOLDER"],
        "ScriptName": v["SCRIPT_NAME"],
        "ListingName": v["LISTING_NAME"],
        "SolverProgram": made["SOLVER_PROGRAM"],
        "SolverName": v["SOLVER_NAME"],
    }
    constants = {}
    with open(path, encoding="utf-8") as header:
        for line in header:
            match = re.match(r'inline constexpr wchar_t (\w+)\[\] = L"((?:[^"\\]|\\.)*)";\s*$', line)
            if match:
                constants[match.group(1)] = re.sub(r"\\(.)", r"\1", match.group(2))
    for name in sorted(set(expected) | set(constants)):
        if constants.get(name) != expected.get(name):
            fail(path, "%s is %r, not %r" % (name, constants.get(name), expected.get(name)))


def check_nsis_defines(path, v, made):
    expected = {
        "WORK_FOLDER": v["WORK_FOLDER"],
        "WORK_DRIVE": made["WORK_DRIVE"],
        "SOLVER_FOLDER": v["SOLVER_FOLDER"],
        "SOLVER_PROGRAM_FILES": made["SOLVER_PROGRAM_FILES"],
        "SOLVER_NAME": v["SOLVER_NAME"],
        "SOLVER_PROGRAM": made["SOLVER_PROGRAM"],
        "STANDIN_MARKER_NAME": made["STANDIN_MARKER_NAME"],
    }
    defines = {}
    with open(path, encoding="utf-8") as nsh:
        for line in nsh:
            match = re.match(r'!define (\w+) "(.*)"\s*$', line)
            if match:
                defines[match.group(1)] = match.group(2).replace("$$", "$")
            elif line.strip() and not line.startswith(";"):
                fail(path, "a line that is no define: %r" % line)
    for name in sorted(set(expected) | set(defines)):
        if defines.get(name) != expected.get(name):
            fail(path, "%s is %r, not %r" % (name, defines.get(name), expected.get(name)))


def check_text(path, values):
    with open(path, encoding="utf-8-sig") as text_file:
        text = text_file.read()
    for value in values:
        if value not in text:
            fail(path, "does not name %r" % value)
    if re.search(r"@\w+@", text):
        fail(path, "holds an unconfigured @NAME@")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--bash", required=True)
    parser.add_argument("--header")
    parser.add_argument("--program", nargs=2, action="append", default=[], metavar=("EXE", "NAMES"))
    parser.add_argument("--standin-exe")
    parser.add_argument("--nsis-defines")
    parser.add_argument("--portable-readme")
    parser.add_argument("--standin-marker-text")
    args = parser.parse_args()
    root = os.path.abspath(args.source_root)

    v = read_fixed_paths(os.path.join(root, "cmake", "fixed_paths.txt"))
    made = made_values(v)
    found = needles(v)
    check_shell(args.bash, root, v, made)
    check_no_copies(root, found)
    check_documents(root, v, made, found)
    if args.header:
        check_header(args.header, v, made)
    every_value = dict(v, **made)
    for path, names in args.program:
        unknown = [name for name in names.split(",") if name not in every_value]
        if unknown:
            fail(path, "no such value: %s" % ", ".join(unknown))
        check_program(path, {every_value[name] for name in names.split(",") if name in every_value}, found,
                      set(every_value.values()))
    if args.standin_exe and os.path.basename(args.standin_exe) != v["SOLVER_NAME"]:
        fail(args.standin_exe, "the stand-in is not named %r" % v["SOLVER_NAME"])
    if args.nsis_defines:
        check_nsis_defines(args.nsis_defines, v, made)
    if args.portable_readme:
        check_text(args.portable_readme, [v["WORK_FOLDER"], v["SCRIPT_NAME"], v["LISTING_NAME"],
                                          v["SOLVER_FOLDER"], v["SOLVER_NAME"], made["STANDIN_MARKER_NAME"],
                                          made["SOLVER_PROGRAM_FILES"]])
    if args.standin_marker_text:
        if os.path.basename(args.standin_marker_text) != made["STANDIN_MARKER_NAME"]:
            fail(args.standin_marker_text, "the marker is not named %r" % made["STANDIN_MARKER_NAME"])
        check_text(args.standin_marker_text, [v["SOLVER_NAME"]])

    for failure in failures:
        print(failure)
    print("fixed paths: %s" % ("%d finding(s)" % len(failures) if failures else "every copy agrees"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
