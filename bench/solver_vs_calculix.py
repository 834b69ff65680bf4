#!/usr/bin/env python3
"""Wall time and peak memory of torlek_solver against CalculiX (ccx) on TORLEK's
default plate (1 x 1, E 200 GPa, nu 0.3, bottom fixed, 1 MPa pull on top) at
several element sizes, each measured with /usr/bin/time in one run:

    python3 bench/solver_vs_calculix.py [SOLVER] [--sizes 0.02 0.005 ...]
                                        [--ccx-max-elements N] [--method direct|multigrid]

CalculiX solves the same mesh with CPE4/CPE8 and the plane-strain material
equivalent to the plate's plane stress (see tools/calculix_peer.py), with its
default solver (SPOOLES in Debian's build), single-threaded, writing its
displacements to the .frd file as torlek_solver writes file.vtu. Above
--ccx-max-elements CalculiX is skipped: it needs about 5 GB at 160,000
elements and over 20 GB at 1,000,000. The last column checks that both solved
the same model (to the 6 digits of the .frd file).
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import calculix_peer  # noqa: E402

TIME_COMMAND = "/usr/bin/time"
TIME_FORMAT = "%e %M"  # seconds, peak resident kilobytes
TIME_RESOLUTION = 0.01  # seconds, of %e
DEFAULT_SOLVER = "build/native-release/solver/torlek_solver"
DEFAULT_SIZES = (0.02, 0.005, 0.0025, 0.001)  # 2,500 / 40,000 / 160,000 / 1,000,000 elements
DEFAULT_CCX_MAX_ELEMENTS = 160000
KILOBYTES_PER_MEGABYTE = 1024


def read_time_file(path):
    """(seconds, peak megabytes) from /usr/bin/time's -o file; its last line
    holds the figures (a line before it tells a non-zero exit)."""
    with open(path) as timing:
        seconds, kilobytes = timing.read().split("\n")[-2].split()
    return float(seconds), int(kilobytes) / KILOBYTES_PER_MEGABYTE


def run_ours(solver, model, folder, method):
    """Runs torlek_solver in folder; returns (seconds, megabytes, vtu path)."""
    timing = os.path.join(folder, "ours.time")
    vtu = calculix_peer.run_torlek_solver(solver, calculix_peer.write_script(model), folder,
                                          method, [TIME_COMMAND, "-f", TIME_FORMAT, "-o", timing])
    return read_time_file(timing) + (vtu,)


def run_calculix(model, mesh, folder):
    """Runs ccx in folder; returns (seconds, megabytes, displacements, solver line)."""
    timing = os.path.join(folder, "ccx.time")
    deck = calculix_peer.write_calculix_deck(model, mesh, result_file="frd")
    log = calculix_peer.run_calculix(deck, folder,
                                     timer=[TIME_COMMAND, "-f", TIME_FORMAT, "-o", timing])
    solver = re.search(r"system of equations using the (.*)", log)
    frd = calculix_peer.read_calculix_frd(os.path.join(folder, calculix_peer.CALCULIX_JOB + ".frd"))
    displacements = {node - 1: value for node, value in frd.items()}
    return read_time_file(timing) + (displacements, solver.group(1) if solver else "unknown")


def benchmark_size(arguments, size):
    """Measures one element size; returns the table row's fields and the ccx solver line."""
    model = calculix_peer.default_model(arguments.element_type, size)
    nx = calculix_peer.line_divisions(model.width, size)
    ny = calculix_peer.line_divisions(model.height, size)
    elements = nx * ny
    with tempfile.TemporaryDirectory(prefix="bench_ours_") as folder:
        ours_seconds, ours_megabytes, vtu = run_ours(arguments.solver, model, folder,
                                                     arguments.method)
        if elements > arguments.ccx_max_elements:
            return (size, elements, ours_seconds, ours_megabytes, None), None
        ours = calculix_peer.read_vtu_displacements(vtu)
    mesh = calculix_peer.build_mesh(model)
    with tempfile.TemporaryDirectory(prefix="bench_ccx_") as folder:
        ccx_seconds, ccx_megabytes, calculix, solver = run_calculix(model, mesh, folder)
    difference, _ = calculix_peer.relative_difference(
        calculix_peer.lattice_displacements(model, mesh, ours),
        calculix_peer.keyed_by_lattice(mesh, calculix))
    return (size, elements, ours_seconds, ours_megabytes,
            (ccx_seconds, ccx_megabytes, difference)), solver


def print_row(row):
    """One line of the table."""
    size, elements, ours_seconds, ours_megabytes, calculix = row
    line = "%-8g %10d %9.2f %9.0f" % (size, elements, ours_seconds, ours_megabytes)
    if calculix is None:
        line += " %9s %9s %11s %11s %10s" % ("skipped", "skipped", "-", "-", "-")
    else:
        ccx_seconds, ccx_megabytes, difference = calculix
        # /usr/bin/time resolves 0.01 s: below that a ratio is only an upper bound.
        bound = "<" if ours_seconds < TIME_RESOLUTION else ""
        ratio = max(ours_seconds, TIME_RESOLUTION) / max(ccx_seconds, TIME_RESOLUTION)
        line += " %9.2f %9.0f %11s %11.3f %10.1e" % (
            ccx_seconds, ccx_megabytes, "%s%.3f" % (bound, ratio),
            ours_megabytes / ccx_megabytes, difference)
    print(line, flush=True)


def main(argv=None):
    """Runs the benchmark; returns the exit status."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("solver", nargs="?", default=DEFAULT_SOLVER, help="torlek_solver (Release)")
    parser.add_argument("--sizes", type=float, nargs="+", default=DEFAULT_SIZES)
    parser.add_argument("--ccx-max-elements", type=int, default=DEFAULT_CCX_MAX_ELEMENTS)
    parser.add_argument("--method", choices=("direct", "multigrid"))
    parser.add_argument("--type", dest="element_type", type=int, default=182,
                        choices=calculix_peer.QUAD4_TYPES + calculix_peer.QUAD8_TYPES)
    arguments = parser.parse_args(argv)
    for program in (TIME_COMMAND, "ccx"):
        if not shutil.which(program):
            print("%s not found: apt-get install %s" % (program, "time" if program == TIME_COMMAND
                                                       else "calculix-ccx"), file=sys.stderr)
            return 2
    if not os.access(arguments.solver, os.X_OK):
        print("solver not found: %s (build it in Release)" % arguments.solver, file=sys.stderr)
        return 2
    model = calculix_peer.default_model(arguments.element_type)
    print("torlek_solver: %s%s" % (arguments.solver,
                                   " --method " + arguments.method if arguments.method else ""))
    print(calculix_peer.describe_peer(model))
    print("ccx single-threaded (%s); skipped above %d elements"
          % (", ".join("%s=%s" % item for item in calculix_peer.CALCULIX_ENVIRONMENT.items()),
             arguments.ccx_max_elements))
    print("%-8s %10s %9s %9s %9s %9s %11s %11s %10s" % (
        "size", "elements", "ours s", "ours MB", "ccx s", "ccx MB", "time ratio",
        "mem ratio", "max rel du"))
    solvers, failures = set(), 0
    for size in arguments.sizes:
        try:
            row, solver = benchmark_size(arguments, size)
        except (OSError, RuntimeError, ValueError) as error:
            # One size failing (a model over the solver's memory budget) leaves the others.
            failures += 1
            print("%-8g failed: %s" % (size, error), flush=True)
            continue
        if solver:
            solvers.add(solver)
        print_row(row)
    print("ratios are ours / ccx; max rel du = max |u_ours - u_ccx| / max |u_ccx| "
          "(the .frd file holds 6 digits)")
    if solvers:
        print("ccx equation solver: " + ", ".join(sorted(solvers)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
