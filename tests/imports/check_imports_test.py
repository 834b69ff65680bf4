#!/usr/bin/env python3
"""Tests of check_imports.py on a built executable and patched copies of it.

    check_imports_test.py --objdump OBJDUMP --machine i386|x86-64 EXE [unittest options]

EXE is a build's own executable for MACHINE. Copies of it with other subsystem
and operating-system versions written into its optional header must be
accepted up to Windows 7's 6.1 and refused above it; EXE itself must be
refused as the other machine's. Where there is no objdump or no EXE, every test
is skipped and the exit status is 77, which ctest reports as skipped.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_imports.py")
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import check_imports  # noqa: E402

SKIPPED = 77

# Where the versions sit in the optional header, in PE32 and PE32+ alike
# (each a 16-bit major number followed by a 16-bit minor number), and their
# names in objdump's report without the Major/Minor in front.
VERSION_FIELDS = [("operating system", 40, "OSystemVersion"), ("subsystem", 48, "SubsystemVersion")]
SUBSYSTEM_VERSION_AT = 48

# (major, minor) and whether Windows 7 SP1 (6.1) starts such a file.
VERSION_CASES = [
    ((6, 1), True),
    ((6, 0), True),
    ((5, 2), True),
    ((4, 0), True),
    ((6, 2), False),
    ((6, 3), False),
    ((7, 0), False),
    ((10, 0), False),
]

OTHER_MACHINE = {"i386": "x86-64", "x86-64": "i386"}
FORMAT_OF = {"i386": "pei-i386", "x86-64": "pei-x86-64"}

options = None  # set by main()


def optional_header_offset(data):
    """Where the optional header starts: after the signature at e_lfanew and the 20-byte file header."""
    signature = struct.unpack_from("<I", data, 0x3C)[0]
    if data[signature:signature + 4] != b"PE\0\0":
        raise ValueError("no PE signature where the DOS header points")
    return signature + 4 + 20


def why_not_runnable():
    if options is None or not options.exe:
        return "no executable given (check_imports_test.py --objdump OBJDUMP --machine MACHINE EXE)"
    if not os.path.isfile(options.exe):
        return f"{options.exe} is not built"
    if not options.objdump or not shutil.which(options.objdump):
        return f"no objdump at {options.objdump!r}"
    return None


class CheckerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = why_not_runnable()
        if reason:
            raise unittest.SkipTest(reason)
        cls.folder = tempfile.TemporaryDirectory()
        with open(options.exe, "rb") as file:
            cls.original = file.read()
        cls.header = optional_header_offset(cls.original)
        # What the checker finds in the file as it is; each test looks only at what it adds.
        _, cls.baseline = check_imports.problems_of(options.objdump, options.exe, options.machine)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def copy_with_version(self, offset, version):
        data = bytearray(self.original)
        struct.pack_into("<HH", data, self.header + offset, *version)
        name = f"at{offset}_{version[0]}.{version[1]}.exe"
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def added_problems(self, exe, machine):
        _, problems = check_imports.problems_of(options.objdump, exe, machine)
        return [problem for problem in problems if problem not in self.baseline]


class VersionTest(CheckerTest):
    def test_the_copies_are_read_with_the_versions_written(self):
        for what, offset, name in VERSION_FIELDS:
            with self.subTest(field=what):
                _, header, _ = check_imports.read_pe(options.objdump, self.copy_with_version(offset, (6, 2)))
                self.assertEqual(check_imports.version(header, "Major" + name, "Minor" + name), (6, 2))

    def test_versions_up_to_six_one_pass_and_later_ones_are_refused(self):
        for what, offset, _ in VERSION_FIELDS:
            for version, accepted in VERSION_CASES:
                with self.subTest(field=what, version=version):
                    added = self.added_problems(self.copy_with_version(offset, version), options.machine)
                    if accepted:
                        self.assertEqual(added, [])
                    else:
                        self.assertEqual(len(added), 1, added)
                        self.assertIn(f"{what} version {version[0]}.{version[1]},", added[0])

    def test_a_refused_version_fails_the_program(self):
        exe = self.copy_with_version(SUBSYSTEM_VERSION_AT, (6, 2))
        result = subprocess.run([sys.executable, CHECKER, "--objdump", options.objdump, "--machine", options.machine,
                                 exe], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"REFUSED: {exe} asks for subsystem version 6.2", result.stderr)


class MachineTest(CheckerTest):
    def test_the_file_passes_as_its_own_machine(self):
        # The checker's words for a wrong format start "is ..." (see the test below).
        self.assertEqual([problem for problem in self.baseline if problem.startswith("is ")], [])

    def test_the_file_is_refused_as_the_other_machine(self):
        other = OTHER_MACHINE[options.machine]
        self.assertEqual(self.added_problems(options.exe, other),
                         [f"is {FORMAT_OF[options.machine]}, not {FORMAT_OF[other]}"])


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump")
    parser.add_argument("--machine", choices=sorted(OTHER_MACHINE), default="i386")
    parser.add_argument("exe", nargs="?")
    options, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    if not result.wasSuccessful():
        return 1
    for reason in sorted({reason for _, reason in result.skipped}):
        print(f"SKIPPED: {reason}", file=sys.stderr)
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
