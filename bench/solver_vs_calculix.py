#!/usr/bin/env python3
"""Wall time and peak memory of torlek_solver against CalculiX (ccx) and
hypre's BoomerAMG on TORLEK's default plate (1 x 1, E 200 GPa, nu 0.3, bottom
fixed, 1 MPa pull on top) at several element sizes, four-node (182) and
eight-node (183), each run measured with /usr/bin/time, all in one run, with
the machine's memory bandwidth and how close our multigrid solve comes to
the limit it sets:

    python3 bench/solver_vs_calculix.py [SOLVER] [--sizes 0.02 0.005 ...]
        [--types 182 183] [--threads 1 N] [--method auto|direct|multigrid]
        [--ccx-max-dofs N] [--amg-max-elements N]

Ours: torlek_solver, on each thread count of --threads if it takes the
option (else once, as it is); its solve time is the listing's (assembly and
solution).

CalculiX solves the same mesh with the element of the same formulation and
the plane-strain material equivalent to the plate's plane stress (see
tools/calculix_peer.py), with its default solver (SPOOLES in Debian's
build), single-threaded, writing its displacements to the .frd file. Above
--ccx-max-dofs unknowns it is skipped: it needs about 5 GB at 160,000
four-node elements (321,602 unknowns) and grows faster than the unknowns.

BoomerAMG: bench/solver/hypre_boomeramg (built with the Release build where
libhypre-dev is installed) assembles the same matrix with the solver's own
code and solves it by conjugate gradients preconditioned by systems
BoomerAMG, one process, one thread, to the same tolerance; its time is
assembly, setup and solution, its wall time adds MPI's start.

The bandwidth: bench/solver/memory_bandwidth (a triad on 1, 2 and all
threads); the limit is the bytes our multigrid solve must move (counted in
bench/multigrid_traffic.py) at that bandwidth.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import calculix_peer  # noqa: E402
import multigrid_traffic  # noqa: E402

TIME_COMMAND = "/usr/bin/time"
TIME_FORMAT = "%e %M"  # seconds, peak resident kilobytes
TIME_RESOLUTION = 0.01  # seconds, of %e
BUILD = "build/native-release"
DEFAULT_SOLVER = BUILD + "/solver/torlek_solver"
DEFAULT_AMG = BUILD + "/bench/solver/hypre_boomeramg"
DEFAULT_BANDWIDTH = BUILD + "/bench/solver/memory_bandwidth"
DEFAULT_GRID_TIMING = BUILD + "/bench/solver/grid_solve_timing"
# The traffic model counts the four-node passes.
FOUR_NODE_TYPES = (182, 42)
# Runs of the multigrid alone per figure: the least time is taken, as other
# work on the machine only ever adds to it.
GRID_TIMING_RUNS = 3
DEFAULT_SIZES = (0.02, 0.005, 0.0025, 0.001)  # 2,500 / 40,000 / 160,000 / 1,000,000 elements
DEFAULT_TYPES = (182, 183)
DEFAULT_CCX_MAX_DOFS = 400000
DEFAULT_AMG_MAX_ELEMENTS = 1000000
KILOBYTES_PER_MEGABYTE = 1024
GIGABYTE = 1e9
# One process, one thread for the peers.
SINGLE_THREAD_ENVIRONMENT = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}
MPI_SINGLE_PROCESS = ["mpirun", "-np", "1", "--allow-run-as-root"]
SCRIPT_NAME = "TORLEK.inp"
LISTING_NAME = "file.out"


def read_time_file(path):
    """(seconds, peak megabytes) from /usr/bin/time's -o file; its last line
    holds the figures (a line before it tells a non-zero exit)."""
    with open(path) as timing:
        seconds, kilobytes = timing.read().split("\n")[-2].split()
    return float(seconds), int(kilobytes) / KILOBYTES_PER_MEGABYTE


def timer(folder, name):
    """The /usr/bin/time prefix writing to folder/name.time, and that path."""
    path = os.path.join(folder, name + ".time")
    return [TIME_COMMAND, "-f", TIME_FORMAT, "-o", path], path


def listing_line(text, label):
    """What follows `label:` on its line of the listing, or None."""
    found = re.search(r"^\s*%s:\s+(.*)$" % re.escape(label), text, re.MULTILINE)
    return found.group(1) if found else None


def listing_value(text, label, convert):
    """The first word after `label:` in the listing, converted, or None."""
    line = listing_line(text, label)
    return convert(line.split()[0]) if line else None


def largest_displacement(nodal):
    """max |u| over (x, y, ux, uy) rows."""
    return max(math.hypot(ux, uy) for _, _, ux, uy in nodal)


def takes_threads(solver):
    """Whether torlek_solver takes --threads (a build without it calls it unknown)."""
    run = subprocess.run([os.path.abspath(solver), "--threads", "1"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    return "unknown argument --threads" not in run.stdout


def run_ours(arguments, model, folder, threads):
    """torlek_solver on the model: a dict of wall and solve seconds, megabytes,
    iterations (None for the direct solve), method and nodal displacements."""
    command, timing = timer(folder, "ours")
    options = ["--threads", str(threads)] if threads else []
    vtu = calculix_peer.run_torlek_solver(arguments.solver, calculix_peer.write_script(model), folder,
                                          arguments.method, command, options)
    seconds, megabytes = read_time_file(timing)
    with open(os.path.join(folder, LISTING_NAME), errors="replace") as listing:
        text = listing.read()
    return {"seconds": seconds, "megabytes": megabytes,
            "solve": listing_value(text, "Solve time", float),
            "iterations": listing_value(text, "Iterations", int),
            "multigrid": "multigrid" in (listing_line(text, "Method") or ""),
            "nodal": calculix_peer.read_vtu_displacements(vtu)}


def run_calculix(model, mesh, folder):
    """ccx on the mesh: a dict of seconds, megabytes, displacements (node ->
    (ux, uy)) and the equation solver it names."""
    command, timing = timer(folder, "ccx")
    deck = calculix_peer.write_calculix_deck(model, mesh, result_file="frd")
    log = calculix_peer.run_calculix(deck, folder, timer=command)
    solver = re.search(r"system of equations using the (.*)", log)
    frd = calculix_peer.read_calculix_frd(os.path.join(folder, calculix_peer.CALCULIX_JOB + ".frd"))
    seconds, megabytes = read_time_file(timing)
    return {"seconds": seconds, "megabytes": megabytes,
            "displacements": {node - 1: value for node, value in frd.items()},
            "solver": solver.group(1) if solver else "unknown"}


def run_amg(arguments, model, folder):
    """hypre_boomeramg on the model's script: a dict of wall seconds, its own
    seconds (assembly, setup, solution), megabytes, iterations and the largest
    displacement. Runs as a lone MPI process, or under mpirun where MPI
    refuses that."""
    with open(os.path.join(folder, SCRIPT_NAME), "w", newline="") as script:
        script.write(calculix_peer.write_script(model))
    environment = dict(os.environ, **SINGLE_THREAD_ENVIRONMENT)
    program = [os.path.abspath(arguments.amg), SCRIPT_NAME]
    failure = ""
    for launcher in ([], MPI_SINGLE_PROCESS):
        if launcher and not shutil.which(launcher[0]):
            break
        command, timing = timer(folder, "amg")
        run = subprocess.run(command + launcher + program, cwd=folder, env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode == 0:
            seconds, megabytes = read_time_file(timing)
            figures = dict(re.findall(r"^(assembly|setup|solve|iterations|largest displacement) (\S+)",
                                      run.stdout, re.MULTILINE))
            return {"seconds": seconds, "megabytes": megabytes,
                    "own": sum(float(figures[k]) for k in ("assembly", "setup", "solve")),
                    "iterations": int(figures["iterations"]),
                    "largest": float(figures["largest displacement"])}
        failure = " | ".join(run.stdout.strip().splitlines()[-3:])
    raise RuntimeError("hypre_boomeramg failed: " + failure)


def attempt(what, run):
    """run()'s result, or the error's text: one solver failing (a model over
    our memory budget) leaves the others."""
    try:
        return run()
    except (OSError, RuntimeError, ValueError, KeyError) as error:
        return "%s failed: %s" % (what, error)


def measure_bandwidth(program):
    """Triad GB/s by thread count."""
    run = subprocess.run([os.path.abspath(program)], stdout=subprocess.PIPE, text=True, check=True)
    print(run.stdout.strip())
    return {int(t): float(g) for t, g in re.findall(r"triad (\d+) threads: (\S+) GB/s", run.stdout)}


def multigrid_alone(program, nx, ny, threads):
    """Seconds of the multigrid solve alone (bench/solver/grid_solve_timing:
    the same grid, held along its bottom, pulled on its top), the least of
    GRID_TIMING_RUNS runs; None without the program."""
    if not program or not os.access(program, os.X_OK):
        return None
    times = []
    for _ in range(GRID_TIMING_RUNS):
        run = subprocess.run([os.path.abspath(program), str(nx), str(ny), repr(1.0 / nx), repr(1.0 / ny), "0.3",
                              str(threads or 0)], stdout=subprocess.PIPE, text=True, check=True)
        times.append(float(re.search(r"iterations, (\S+) s", run.stdout).group(1)))
    return min(times)


def benchmark_size(arguments, element_type, size, thread_counts):
    """Runs every solver on one size; returns the row's figures."""
    model = calculix_peer.default_model(element_type, size)
    mesh = calculix_peer.build_mesh(model)
    row = {"size": size, "nx": mesh.nx, "ny": mesh.ny, "elements": mesh.nx * mesh.ny, "ours": {}}
    for threads in thread_counts:
        with tempfile.TemporaryDirectory(prefix="bench_ours_") as folder:
            row["ours"][threads] = attempt("ours", lambda: run_ours(arguments, model, folder, threads))
    ours = next(iter(row["ours"].values()))
    if 2 * len(mesh.points) <= arguments.ccx_max_dofs:
        with tempfile.TemporaryDirectory(prefix="bench_ccx_") as folder:
            row["ccx"] = attempt("ccx", lambda: run_calculix(model, mesh, folder))
        if isinstance(row["ccx"], dict) and isinstance(ours, dict):
            row["ccx"]["difference"], _ = calculix_peer.relative_difference(
                calculix_peer.lattice_displacements(model, mesh, ours["nodal"]),
                calculix_peer.keyed_by_lattice(mesh, row["ccx"]["displacements"]))
    if row["elements"] <= arguments.amg_max_elements and arguments.amg:
        with tempfile.TemporaryDirectory(prefix="bench_amg_") as folder:
            row["amg"] = attempt("BoomerAMG", lambda: run_amg(arguments, model, folder))
        if isinstance(row["amg"], dict) and isinstance(ours, dict):
            mine = largest_displacement(ours["nodal"])
            row["amg"]["difference"] = abs(mine - row["amg"]["largest"]) / row["amg"]["largest"]
    for result in row["ours"].values():
        if isinstance(result, dict):
            del result["nodal"]  # a million nodes need not stay for the table
    return row


def ratio(ours, theirs):
    """ours / theirs with /usr/bin/time's resolution: below it only a bound."""
    bound = "<" if ours < TIME_RESOLUTION else ""
    return "%s%.3f" % (bound, max(ours, TIME_RESOLUTION) / max(theirs, TIME_RESOLUTION))


TABLE_HEADING = ("%-9s %3s | %7s %7s %6s %4s | %7s %6s %7s %7s %7s | %7s %7s %6s %4s %7s %7s %7s" % (
    "elements", "thr", "ours s", "solve s", "MB", "it", "ccx s", "MB", "t/ccx", "m/ccx", "du",
    "amg s", "wall s", "MB", "it", "t/amg", "m/amg", "du"))


def format_row(row, threads, first):
    """One line of the peers' table: ours on that thread count, the peers on
    the size's first line only."""
    ours = row["ours"][threads]
    line = "%-9d %3s | " % (row["elements"], threads or "-")
    if isinstance(ours, dict):
        line += "%7.2f %7.3f %6.0f %4s | " % (ours["seconds"], ours["solve"], ours["megabytes"],
                                            ours["iterations"] or "-")
    else:
        line += "%-29s | " % "(see below)"
    ccx, amg = (row.get("ccx"), row.get("amg")) if first else (None, None)
    if isinstance(ccx, dict):
        line += "%7.2f %6.0f %7s %7s %7s | " % (
            ccx["seconds"], ccx["megabytes"],
            ratio(ours["seconds"], ccx["seconds"]) if isinstance(ours, dict) else "-",
            "%.3f" % (ours["megabytes"] / ccx["megabytes"]) if isinstance(ours, dict) else "-",
            "%.1e" % ccx["difference"] if "difference" in ccx else "-")
    else:
        line += "%-38s | " % ("skipped" if first and ccx is None else ("(see below)" if first else ""))
    if isinstance(amg, dict):
        line += "%7.3f %7.2f %6.0f %4d %7s %7s %7s" % (
            amg["own"], amg["seconds"], amg["megabytes"], amg["iterations"],
            ratio(ours["solve"], amg["own"]) if isinstance(ours, dict) else "-",
            "%.3f" % (ours["megabytes"] / amg["megabytes"]) if isinstance(ours, dict) else "-",
            "%.1e" % amg["difference"] if "difference" in amg else "-")
    elif first:
        line += "skipped" if amg is None else "(see below)"
    return line.rstrip()


def failures_of(row):
    """The failure texts of a row's runs."""
    results = [("ours, %s threads" % t if t else "ours", r) for t, r in row["ours"].items()]
    results += [(name, row.get(name)) for name in ("ccx", "amg")]
    return ["%d elements, %s" % (row["elements"], text) for name, text in results if isinstance(text, str)]


def print_limits(rows, bandwidth, grid_timing):
    """How close each multigrid solve of ours comes to the bytes-moved limit:
    the listing's solve time (with the solution's check) and the multigrid
    solve alone."""
    lone, every = bandwidth[1], bandwidth[max(bandwidth)]
    print("bytes-moved limit of our multigrid-CG solve (bench/multigrid_traffic.py): "
          "bytes / triad bandwidth (1 thread %.1f GB/s, %d threads %.1f GB/s)"
          % (lone, max(bandwidth), every))
    print("%-9s %3s | %8s %4s %8s | %9s %9s | %8s %7s | %8s %7s" % (
        "elements", "thr", "MB/iter", "it", "GB", "limit 1T", "limit", "solve s", "/limit", "mg s", "/limit"))
    for row in rows:
        for threads, ours in row["ours"].items():
            if not isinstance(ours, dict) or not ours["multigrid"] or not ours["iterations"]:
                continue
            moved = multigrid_traffic.solve_bytes(row["nx"], row["ny"], ours["iterations"]) / GIGABYTE
            limit = moved / (bandwidth.get(threads, every) if threads else every)
            alone = multigrid_alone(grid_timing, row["nx"], row["ny"], threads)
            print("%-9d %3s | %8.0f %4d %8.2f | %9.3f %9.3f | %8.3f %7.2f | %8s %7s" % (
                row["elements"], threads or "-",
                multigrid_traffic.iteration_bytes(row["nx"], row["ny"]) / 1e6, ours["iterations"],
                moved, moved / lone, limit, ours["solve"], ours["solve"] / limit,
                "%.3f" % alone if alone is not None else "-", "%.2f" % (alone / limit) if alone is not None else "-"))


def main(argv=None):
    """Runs the benchmark; returns the exit status."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("solver", nargs="?", default=DEFAULT_SOLVER, help="torlek_solver (Release)")
    parser.add_argument("--sizes", type=float, nargs="+", default=DEFAULT_SIZES)
    parser.add_argument("--types", type=int, nargs="+", default=DEFAULT_TYPES,
                        choices=calculix_peer.QUAD4_TYPES + calculix_peer.QUAD8_TYPES)
    parser.add_argument("--threads", type=int, nargs="+",
                        help="thread counts for ours (default 1 and all), if it takes --threads")
    parser.add_argument("--method", choices=("auto", "direct", "multigrid"))
    parser.add_argument("--ccx-max-dofs", type=int, default=DEFAULT_CCX_MAX_DOFS)
    parser.add_argument("--amg-max-elements", type=int, default=DEFAULT_AMG_MAX_ELEMENTS)
    parser.add_argument("--amg", default=DEFAULT_AMG, help="hypre_boomeramg; '' to skip BoomerAMG")
    parser.add_argument("--bandwidth", default=DEFAULT_BANDWIDTH, help="memory_bandwidth")
    parser.add_argument("--grid-timing", default=DEFAULT_GRID_TIMING, help="grid_solve_timing; '' to skip")
    arguments = parser.parse_args(argv)
    for program, package in ((TIME_COMMAND, "time"), ("ccx", "calculix-ccx")):
        if not shutil.which(program):
            print("%s not found: apt-get install %s" % (program, package), file=sys.stderr)
            return 2
    for program, what in ((arguments.solver, "solver"), (arguments.bandwidth, "memory_bandwidth"),
                          (arguments.amg, "hypre_boomeramg (needs libhypre-dev)")):
        if program and not os.access(program, os.X_OK):
            print("%s not found: %s (build it in Release)" % (what, program), file=sys.stderr)
            return 2

    print("machine: nproc %d" % os.cpu_count())
    bandwidth = measure_bandwidth(arguments.bandwidth)
    threaded = takes_threads(arguments.solver)
    thread_counts = (arguments.threads or [1, os.cpu_count()]) if threaded else [None]
    print("torlek_solver: %s%s%s" % (arguments.solver,
                                     " --method " + arguments.method if arguments.method else "",
                                     "" if threaded else " (takes no --threads: as it is)"))
    print("ccx single-threaded (%s); skipped above %d unknowns"
          % (", ".join("%s=%s" % item for item in calculix_peer.CALCULIX_ENVIRONMENT.items()),
             arguments.ccx_max_dofs))
    print("BoomerAMG: %s, one process, one thread; skipped above %d elements"
          % (arguments.amg or "skipped", arguments.amg_max_elements))
    failures = []
    for element_type in arguments.types:
        model = calculix_peer.default_model(element_type)
        print("\ntype %d; %s" % (element_type, calculix_peer.describe_peer(model)))
        print(TABLE_HEADING)
        rows, solvers = [], set()
        for size in arguments.sizes:
            row = benchmark_size(arguments, element_type, size, thread_counts)
            rows.append(row)
            for index, threads in enumerate(thread_counts):
                print(format_row(row, threads, index == 0), flush=True)
            failures += failures_of(row)
            if isinstance(row.get("ccx"), dict):
                solvers.add(row["ccx"]["solver"])
        print("ours s, ccx s, amg wall s: wall time; solve s: our listing's solve time (assembly and "
              "solution); amg s: BoomerAMG's assembly, setup and solution; MB: peak resident; "
              "t/ccx = ours s / ccx s, t/amg = solve s / amg s, m/...: ours MB / theirs; "
              "du: max |u_ours - u_ccx| / max |u_ccx| (6 digits of the .frd file), "
              "|max|u_ours| - max|u_amg|| / max|u_amg| for BoomerAMG")
        if solvers:
            print("ccx equation solver: " + ", ".join(sorted(solvers)))
        if element_type in FOUR_NODE_TYPES:
            print_limits(rows, bandwidth, arguments.grid_timing)
    for failure in failures:
        print("failed: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
