#!/usr/bin/env python3
"""Wall time and peak memory of torlek_solver against CalculiX (ccx) and
hypre's BoomerAMG on TORLEK's default plate (1 x 1, E 200 GPa, nu 0.3, bottom
fixed, 1 MPa pull on top) at several element sizes, four-node (182) and
eight-node (183), each run measured with /usr/bin/time, all in one run, with
the machine's memory bandwidth and how close our multigrid solve comes to
the limit it sets:

    python3 bench/solver_vs_calculix.py [SOLVER] [--sizes 0.02 0.005 ...]
        [--types 182 183] [--threads 1 N] [--method auto|direct|multigrid]
        [--ccx-max-dofs N] [--amg-max-elements N] [--loaded]

It prints Markdown tables, ready for bench/README.md. With --loaded it runs
everything a second time with bench/load_every_core.py keeping every core
busy, and sets the loaded figures beside the idle ones; the loader stops
when the benchmark ends, on Ctrl-C and on an error too.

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
assembly, setup and solution, its wall time adds MPI's start. It runs with
two settings (AMG_SETTINGS): the strongest bench/boomeramg_sweep.py found
for the element kind and the first sweep's; the loaded run takes the
strongest only.

The bandwidth: bench/solver/memory_bandwidth (a triad on 1, 2 and all
threads); the limits are the bytes our multigrid solve must move (counted in
bench/multigrid_traffic.py, as the passes are written and as a fused
minimum) at that bandwidth.
"""
import argparse
import contextlib
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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
FOUR_NODE_TYPES = (182, 42)
LOADER = os.path.join(HERE, "load_every_core.py")
LOADER_STOP_SECONDS = 10
# BoomerAMG's settings (hypre_boomeramg's options; none: its defaults) by
# element shape, the strongest first: bench/boomeramg_sweep.py's pick for
# each element kind (see bench/README.md), then the first sweep's, which
# were the benchmark's only ones.
STRONGEST_FOUR_NODE = ["--strength", "0.9", "--agg-levels", "2", "--agg-interp", "6", "--agg-pmax", "4",
                       "--agg-p12-pmax", "4", "--pmax", "4", "--relax", "8"]
STRONGEST_EIGHT_NODE = ["--relax-down", "13", "--relax-up", "14"]
AMG_SETTINGS = (
    ("strongest", {"four-node": STRONGEST_FOUR_NODE, "eight-node": STRONGEST_EIGHT_NODE}),
    ("first sweep", {"four-node": [], "eight-node": []}),
)
# Runs of the multigrid alone per figure: the least time is taken, as other
# work on the machine only ever adds to it.
GRID_TIMING_RUNS = 3
DEFAULT_SIZES = (0.02, 0.005, 0.0025, 0.001)  # 2,500 / 40,000 / 160,000 / 1,000,000 elements
DEFAULT_TYPES = (182, 183)
DEFAULT_CCX_MAX_DOFS = 400000
# Loaded, CalculiX takes two to three times as long; above this it would
# take most of the loaded run.
DEFAULT_LOADED_CCX_MAX_DOFS = 100000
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


def run_amg(arguments, model, folder, options):
    """hypre_boomeramg on the model's script with those options: a dict of
    wall seconds, its own seconds (assembly, setup, solution), megabytes,
    iterations, the largest displacement and its settings line. Runs as a
    lone MPI process, or under mpirun where MPI refuses that."""
    with open(os.path.join(folder, SCRIPT_NAME), "w", newline="") as script:
        script.write(calculix_peer.write_script(model))
    environment = dict(os.environ, **SINGLE_THREAD_ENVIRONMENT)
    program = [os.path.abspath(arguments.amg), SCRIPT_NAME] + list(options)
    failure = ""
    for launcher in ([], MPI_SINGLE_PROCESS):
        if launcher and not shutil.which(launcher[0]):
            break
        command, timing = timer(folder, "amg")
        run = subprocess.run(command + launcher + program, cwd=folder, env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode == 0:
            seconds, megabytes = read_time_file(timing)
            figures = dict(re.findall(r"^(assembly|setup|solve|iterations|largest displacement|settings):? (.+)$",
                                      run.stdout, re.MULTILINE))
            return {"seconds": seconds, "megabytes": megabytes,
                    "own": sum(float(figures[k].split()[0]) for k in ("assembly", "setup", "solve")),
                    "iterations": int(figures["iterations"]),
                    "largest": float(figures["largest displacement"].split()[0]),
                    "settings": figures["settings"]}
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
    print("    " + run.stdout.strip().replace("\n", "\n    "))
    return {int(t): float(g) for t, g in re.findall(r"triad (\d+) threads: (\S+) GB/s", run.stdout)}


def multigrid_alone(program, nx, ny, threads, element_type):
    """Seconds of the multigrid solve alone (bench/solver/grid_solve_timing:
    the same grid of that element's shape, held along its bottom, pulled on
    its top), the least of GRID_TIMING_RUNS runs; None without the program."""
    if not program or not os.access(program, os.X_OK):
        return None
    times = []
    for _ in range(GRID_TIMING_RUNS):
        run = subprocess.run([os.path.abspath(program), str(nx), str(ny), repr(1.0 / nx), repr(1.0 / ny), "0.3",
                              str(threads or 0), "182" if element_type in FOUR_NODE_TYPES else "183"], stdout=subprocess.PIPE, text=True, check=True)
        times.append(float(re.search(r"iterations, (\S+) s", run.stdout).group(1)))
    return min(times)


def benchmark_size(arguments, element_type, size, thread_counts, amg_settings, grid_timing):
    """Runs every solver on one size; returns the row's figures."""
    model = calculix_peer.default_model(element_type, size)
    mesh = calculix_peer.build_mesh(model)
    row = {"type": element_type, "size": size, "nx": mesh.nx, "ny": mesh.ny, "elements": mesh.nx * mesh.ny,
           "ours": {}, "amg": {}, "alone": {}}
    # Rounds over the thread counts, so that a drift of the machine's speed
    # meets every count alike; each count keeps its fastest run.
    for _ in range(arguments.repeats):
        for threads in thread_counts:
            with tempfile.TemporaryDirectory(prefix="bench_ours_") as folder:
                result = attempt("ours", lambda: run_ours(arguments, model, folder, threads))
            kept = row["ours"].get(threads)
            if kept is None or (isinstance(result, dict) and (not isinstance(kept, dict) or
                                                             result["seconds"] < kept["seconds"])):
                row["ours"][threads] = result
    ours = next(iter(row["ours"].values()))
    if 2 * len(mesh.points) <= arguments.ccx_max_dofs:
        with tempfile.TemporaryDirectory(prefix="bench_ccx_") as folder:
            row["ccx"] = attempt("ccx", lambda: run_calculix(model, mesh, folder))
        if isinstance(row["ccx"], dict) and isinstance(ours, dict):
            row["ccx"]["difference"], _ = calculix_peer.relative_difference(
                calculix_peer.lattice_displacements(model, mesh, ours["nodal"]),
                calculix_peer.keyed_by_lattice(mesh, row["ccx"]["displacements"]))
            del row["ccx"]["displacements"]
    if row["elements"] <= arguments.amg_max_elements and arguments.amg:
        shape = "four-node" if element_type in FOUR_NODE_TYPES else "eight-node"
        for name, by_shape in amg_settings:
            options = by_shape[shape]
            with tempfile.TemporaryDirectory(prefix="bench_amg_") as folder:
                amg = attempt("BoomerAMG (%s)" % name, lambda: run_amg(arguments, model, folder, options))
            if isinstance(amg, dict) and isinstance(ours, dict):
                amg["difference"] = abs(largest_displacement(ours["nodal"]) - amg["largest"]) / amg["largest"]
            row["amg"][name] = amg
    if grid_timing:
        for threads, result in row["ours"].items():
            if isinstance(result, dict) and result["multigrid"] and result["iterations"]:
                row["alone"][threads] = multigrid_alone(grid_timing, mesh.nx, mesh.ny, threads, element_type)
    for result in row["ours"].values():
        if isinstance(result, dict):
            del result["nodal"]  # a million nodes need not stay for the table
    return row


def ratio(ours, theirs):
    """ours / theirs with /usr/bin/time's resolution: below it only a bound."""
    bound = "<" if ours < TIME_RESOLUTION else ""
    return "%s%.3f" % (bound, max(ours, TIME_RESOLUTION) / max(theirs, TIME_RESOLUTION))


def figure(result, key, form):
    """result[key] formatted, or '' where result is no dict (skipped or failed)."""
    return form.format(result[key]) if isinstance(result, dict) and result.get(key) is not None else ""


def peer_cell(result, cells):
    """A peer's cells: its figures, 'skipped' (None) or 'failed' (its error's text)."""
    if isinstance(result, dict):
        return cells
    return ["skipped" if result is None else "failed"] + [""] * (len(cells) - 1)


def markdown_table(heading, rows):
    """A Markdown table: heading a list of (title, align), rows lists of cells."""
    lines = ["| " + " | ".join(title for title, _ in heading) + " |",
             "|" + "|".join("---:" if align == "r" else "---" for _, align in heading) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def peers_table(rows, strongest):
    """Ours on every thread count against CalculiX and BoomerAMG (the strongest settings)."""
    heading = [(t, "l" if t == "type" else "r") for t in (
        "type", "elements", "threads", "ours s", "solve s", "MB", "it", "ccx s", "ccx MB", "ours/ccx time",
        "AMG s", "AMG MB", "AMG it", "solve/AMG", "MB/AMG MB")]
    lines = []
    for row in rows:
        for index, (threads, ours) in enumerate(row["ours"].items()):
            cells = [str(row["type"]), "{:,}".format(row["elements"]), str(threads or "-")]
            cells += [figure(ours, "seconds", "{:.2f}"), figure(ours, "solve", "{:.3f}"),
                      figure(ours, "megabytes", "{:.0f}"), figure(ours, "iterations", "{}")]
            if not isinstance(ours, dict):
                cells[3] = "failed"
            if index == 0:
                ccx, amg = row.get("ccx"), row["amg"].get(strongest)
                mine = ours if isinstance(ours, dict) else None
                cells += peer_cell(ccx, [
                    figure(ccx, "seconds", "{:.2f}"), figure(ccx, "megabytes", "{:,.0f}"),
                    ratio(mine["seconds"], ccx["seconds"]) if mine and isinstance(ccx, dict) else ""])
                cells += peer_cell(amg, [
                    figure(amg, "own", "{:.3f}"), figure(amg, "megabytes", "{:,.0f}"), figure(amg, "iterations", "{}"),
                    ratio(mine["solve"], amg["own"]) if mine and isinstance(amg, dict) else "",
                    "%.3f" % (mine["megabytes"] / amg["megabytes"]) if mine and isinstance(amg, dict) else ""])
            else:
                cells += [""] * 8
            lines.append(cells)
    return markdown_table(heading, lines)


def amg_settings_table(rows, amg_settings):
    """BoomerAMG's settings against each other, and ours on one thread against each."""
    names = [name for name, _ in amg_settings]
    heading = [("type", "l"), ("elements", "r")]
    for name in names:
        heading += [(name + " s", "r"), ("MB", "r"), ("it", "r")]
    heading += [("%s / %s time" % (names[0], names[-1]), "r"), ("memory", "r")]
    heading += [("our solve / %s" % name, "r") for name in names]
    lines = []
    for row in rows:
        if not row["amg"]:
            continue
        cells = [str(row["type"]), "{:,}".format(row["elements"])]
        for name in names:
            amg = row["amg"].get(name)
            cells += peer_cell(amg, [figure(amg, "own", "{:.3f}"), figure(amg, "megabytes", "{:,.0f}"),
                                     figure(amg, "iterations", "{}")])
        first, last = row["amg"].get(names[0]), row["amg"].get(names[-1])
        both = isinstance(first, dict) and isinstance(last, dict)
        cells += ["%.2f" % (first["own"] / last["own"]) if both else "",
                  "%.2f" % (first["megabytes"] / last["megabytes"]) if both else ""]
        ours = next(iter(row["ours"].values()))
        for name in names:
            amg = row["amg"].get(name)
            cells.append(ratio(ours["solve"], amg["own"]) if isinstance(ours, dict) and isinstance(amg, dict) else "")
        lines.append(cells)
    return markdown_table(heading, lines)


def limits_table(rows, bandwidth):
    """Our multigrid solves against the bytes-moved limits, as written and fused."""
    every = bandwidth[max(bandwidth)]
    heading = [(t, "l" if t == "type" else "r") for t in (
        "type", "elements", "threads", "MB/it written", "MB/it fused", "it", "GB/s", "written limit s",
        "fused limit s", "solve s", "solve / written", "solve / fused", "mg s", "mg / written", "mg / fused")]
    lines = []
    for row in rows:
        quadratic = row["type"] not in FOUR_NODE_TYPES
        for threads, ours in row["ours"].items():
            if not isinstance(ours, dict) or not ours["multigrid"] or not ours["iterations"]:
                continue
            rate = bandwidth.get(threads, every) if threads else every
            limits = [multigrid_traffic.solve_bytes(row["nx"], row["ny"], ours["iterations"], quadratic, fused)
                      / GIGABYTE / rate for fused in (False, True)]
            alone = row["alone"].get(threads)
            lines.append([str(row["type"]), "{:,}".format(row["elements"]), str(threads or "-")] + [
                "{:,.0f}".format(multigrid_traffic.iteration_bytes(row["nx"], row["ny"], quadratic, fused) / 1e6)
                for fused in (False, True)] + [
                str(ours["iterations"]), "%.1f" % rate, "%.4f" % limits[0], "%.4f" % limits[1],
                "%.3f" % ours["solve"], "%.1f" % (ours["solve"] / limits[0]), "%.1f" % (ours["solve"] / limits[1]),
                "%.3f" % alone if alone is not None else "",
                "%.1f" % (alone / limits[0]) if alone is not None else "",
                "%.1f" % (alone / limits[1]) if alone is not None else ""])
    return markdown_table(heading, lines)


def loaded_table(idle_rows, loaded_rows, strongest):
    """The loaded figures beside the idle ones."""
    heading = [(t, "l" if t == "type" else "r") for t in (
        "type", "elements", "threads", "ours s idle", "loaded", "solve s idle", "loaded", "loaded / idle",
        "ccx s idle", "loaded", "AMG s idle", "loaded")]
    lines = []
    for idle, loaded in zip(idle_rows, loaded_rows):
        for index, threads in enumerate(idle["ours"]):
            a, b = idle["ours"][threads], loaded["ours"].get(threads)
            both = isinstance(a, dict) and isinstance(b, dict)
            cells = [str(idle["type"]), "{:,}".format(idle["elements"]), str(threads or "-"),
                     figure(a, "seconds", "{:.2f}"), figure(b, "seconds", "{:.2f}"),
                     figure(a, "solve", "{:.3f}"), figure(b, "solve", "{:.3f}"),
                     "%.2f" % (b["solve"] / a["solve"]) if both and a["solve"] else ""]
            if index == 0:
                for peer, key, form in (("ccx", "seconds", "{:.2f}"), ("amg", "own", "{:.3f}")):
                    pair = [idle.get(peer), loaded.get(peer)]
                    if peer == "amg":
                        pair = [r["amg"].get(strongest) for r in (idle, loaded)]
                    cells += [figure(r, key, form) or ("skipped" if r is None else "failed") for r in pair]
            else:
                cells += [""] * 4
            lines.append(cells)
    return markdown_table(heading, lines)


def agreement(rows, strongest):
    """How far the peers' displacements are from ours: (ccx's largest, BoomerAMG's least and largest)."""
    ccx = [r["ccx"]["difference"] for r in rows if isinstance(r.get("ccx"), dict) and "difference" in r["ccx"]]
    amg = [a["difference"] for r in rows for a in r["amg"].values() if isinstance(a, dict) and "difference" in a]
    return ("CalculiX: max |u_ours - u_ccx| / max |u_ccx| at most %.1e (its 6 printed digits)" % max(ccx)
            if ccx else "CalculiX: no comparison",
            "BoomerAMG: |max|u_ours| - max|u_amg|| / max|u_amg| from %.0e to %.0e" % (min(amg), max(amg))
            if amg else "BoomerAMG: no comparison")


def failures_of(row):
    """The failure texts of a row's runs."""
    results = [("ours, %s threads" % t if t else "ours", r) for t, r in row["ours"].items()]
    results += [("ccx", row.get("ccx"))] + list(row["amg"].items())
    return ["%d elements, %s" % (row["elements"], text) for name, text in results if isinstance(text, str)]


def run_all(arguments, thread_counts, amg_settings, grid_timing, label):
    """Every type and size; the rows, the types' order kept."""
    rows = []
    for element_type in arguments.types:
        for size in arguments.sizes:
            started = time.monotonic()
            row = benchmark_size(arguments, element_type, size, thread_counts, amg_settings, grid_timing)
            rows.append(row)
            ours = ", ".join("%s thr %s" % (t, figure(r, "solve", "{:.3f} s") or "failed")
                             for t, r in row["ours"].items())
            print("  %s: %d, %s elements: ours %s (%.0f s for the row)" % (
                label, element_type, "{:,}".format(row["elements"]), ours, time.monotonic() - started), flush=True)
    return rows


@contextlib.contextmanager
def every_core_loaded(count):
    """bench/load_every_core.py keeping count cores busy while the block runs;
    stopped however the block ends."""
    loader = subprocess.Popen([sys.executable, LOADER, str(count)], stdout=subprocess.PIPE, text=True)
    try:
        print("  " + loader.stdout.readline().strip(), flush=True)
        yield
        if loader.poll() is not None:
            raise RuntimeError("the loader stopped before the loaded run ended (exit %d)" % loader.returncode)
    finally:
        loader.terminate()
        try:
            loader.wait(timeout=LOADER_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            loader.kill()
            loader.wait()


def stop_on_terminate(signum, frame):
    """SIGTERM ends the benchmark as Ctrl-C does: through its clean-up."""
    raise SystemExit(128 + signum)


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
    parser.add_argument("--repeats", type=int, default=1,
                        help="runs of ours per thread count, the fastest kept")
    parser.add_argument("--loaded", action="store_true",
                        help="run again with every core loaded (bench/load_every_core.py), beside the idle run")
    parser.add_argument("--loaded-ccx-max-dofs", type=int, default=DEFAULT_LOADED_CCX_MAX_DOFS,
                        help="CalculiX is skipped above this many unknowns in the loaded run")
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
    signal.signal(signal.SIGTERM, stop_on_terminate)
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also where started with Ctrl-C ignored
    started = time.monotonic()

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
    for element_type in arguments.types:
        print("type %d: %s" % (element_type, calculix_peer.describe_peer(calculix_peer.default_model(element_type))))
    strongest = AMG_SETTINGS[0][0]
    print("\nidle run:", flush=True)
    idle = run_all(arguments, thread_counts, AMG_SETTINGS, arguments.grid_timing, "idle")
    loaded = None
    if arguments.loaded:
        print("\nloaded run (every core busy; BoomerAMG %s only; ccx skipped above %d unknowns):"
              % (strongest, arguments.loaded_ccx_max_dofs), flush=True)
        under_load = argparse.Namespace(**dict(vars(arguments), ccx_max_dofs=min(arguments.ccx_max_dofs,
                                                                                 arguments.loaded_ccx_max_dofs)))
        with every_core_loaded(os.cpu_count()):
            loaded = run_all(under_load, thread_counts, AMG_SETTINGS[:1], None, "loaded")

    print("\nBoomerAMG's settings (hypre_boomeramg's options; the numbers are hypre's):")
    for name, _ in AMG_SETTINGS:
        for element_type in arguments.types:
            line = next((r["amg"][name]["settings"] for r in idle
                         if r["type"] == element_type and isinstance(r["amg"].get(name), dict)), "not run")
            print("- %s, %d: `%s`" % (name, element_type, line))
    print("\nours against the peers, idle (seconds: ours and ccx wall, solve the listing's, AMG its assembly, "
          "setup and solution; MB peak resident; BoomerAMG %s):\n" % strongest)
    print(peers_table(idle, strongest))
    for line in agreement(idle, strongest):
        print("- " + line)
    print("\nBoomerAMG's settings against each other, idle (ours on %s thread):\n" % (thread_counts[0] or "its"))
    print(amg_settings_table(idle, AMG_SETTINGS))
    print("\nthe bytes-moved limits of our multigrid solve (bench/multigrid_traffic.py; triad GB/s of the run's "
          "thread count), idle:\n")
    print(limits_table(idle, bandwidth))
    if loaded is not None:
        print("\nours against the peers, every core loaded:\n")
        print(peers_table(loaded, strongest))
        print("\nloaded beside idle:\n")
        print(loaded_table(idle, loaded, strongest))
    failures = [f for rows in (idle, loaded or []) for row in rows for f in failures_of(row)]
    for failure in failures:
        print("failed: " + failure)
    print("\nthe benchmark took %.0f s" % (time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
