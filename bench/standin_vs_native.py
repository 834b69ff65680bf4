#!/usr/bin/env python3
"""The stand-in as users run it, under Wine, against the native torlek_solver
on the same plates, all in one run:

    python3 bench/standin_vs_native.py [--native build/rel/solver/torlek_solver] \
        [--win32 STAND-IN] [--win64 STAND-IN] [--rounds 5] [--sizes 0.001 0.0005] [--types 182 183] [--large 0.00025] \
        [--cliff 0.001 0.00047619047619047619 0.00045454545454545454 0.00025] [--threads 1 N]

The stand-ins are by default the Release builds' (build/win32/standin and
build/win64/standin, named as cmake/fixed_paths.txt names the solver).
Each stand-in runs in batch mode (-b -i -o) in a 64-bit Wine prefix of this
benchmark's own (build/bench-wine/wineprefix), started from a pipe, so no
results window opens: the 32-bit one as it runs on 64-bit Windows, the
64-bit one as the set-up installs it there. The programs take turns
on each plate, --rounds times, and the tables give medians:

- the solve (the listing's "Solve time": assembly and solution) and the run
  outside it (the listing's "Run completed in" less the solve), with each
  stand-in's ratio to native and the outside's to the solve, and the
  listing's stage times that make up the outside; the stand-in runs on
  every hardware thread, as it does for users, and so does the native
  solver's first row; its second runs on one thread;
- the wall time of the process and its peak resident memory (/usr/bin/time;
  under Wine the Windows process's own, read from /proc while it runs);
- the --large plates (four-node only), once each: a 32-bit stand-in refuses
  a plate its address space cannot hold, which the table says;
- with --cliff, the native solver's solve time per element on one thread and
  on all at each of those sizes (four-node), against the first size's.

Writes its plates' result files to a scratch folder it removes at the end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import calculix_peer  # noqa: E402

TIME_COMMAND = "/usr/bin/time"
# Under Wine the Windows process is not the one /usr/bin/time waits for: its
# peak is read from /proc this often while it runs.
PEAK_POLL_SECONDS = 0.02
PIDS_EVERY_POLLS = 10
SCRIPT_NAME = "TORLEK.inp"
LISTING_NAME = "file.out"
PREFIX = os.path.join(ROOT, "build", "bench-wine", "wineprefix")
# The stage-time rows the tables break the time outside the solve into.
STAGE_ROWS = {"refinement": "Refinement", "recovery": "Stresses and energy error",
              "svg": "file.svg", "vtu": "file.vtu", "mesh": "Meshing"}
RESULT_FILES = ("file.vtu", "file.svg", "file.earlier-run.vtu", "file.earlier-run.svg")


def solver_name():
    """The solver's program name, from cmake/fixed_paths.txt."""
    with open(os.path.join(ROOT, "cmake", "fixed_paths.txt")) as paths:
        for line in paths:
            if line.startswith("SOLVER_NAME="):
                return line.rstrip("\n").split("=", 1)[1]
    raise RuntimeError("cmake/fixed_paths.txt names no SOLVER_NAME")


def listing_seconds(text, label):
    match = re.search(re.escape(label) + r"\s*([0-9.]+) s", text)
    return float(match.group(1)) if match else None


def stage_seconds(text, row):
    """A row of the listing's STAGE TIMES table, in seconds."""
    table = text.split("STAGE TIMES", 1)
    match = re.search(r"^  " + re.escape(row) + r"\s+([0-9.]+) s$", table[-1], re.M) if len(table) == 2 else None
    return float(match.group(1)) if match else None


def listing_elements(text):
    match = re.search(r"Mesh:\s.*?([0-9]+) elements", text)
    return int(match.group(1)) if match else None


def processes_running(program_name):
    """The process ids whose command line names program_name."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                if program_name.encode() in cmdline.read():
                    found.append(pid)
        except OSError:
            continue
    return found


def resident_peak(pids):
    """The largest peak resident size (kB) of those processes: the system
    keeps each one's peak, so a late reading holds the whole run's."""
    peak = 0
    for pid in pids:
        try:
            with open("/proc/%s/status" % pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            continue
    return peak


def wine_environment():
    return dict(os.environ, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="zh_CN.UTF-8")


def prepare_prefix():
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        os.makedirs(PREFIX, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=wine_environment(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # One wineserver for every run (it fails harmlessly where one is running).
    subprocess.run(["wineserver", "-p"], env=wine_environment(), stderr=subprocess.DEVNULL)
    # Wine's background programs start with the first program, and keep what
    # it inherits open: started here, with nothing of ours.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_once(program, kind, folder, script, threads=None):
    """One run of program on script in folder: a dict of seconds (solve,
    outside, wall), megabytes, elements, or refused (the listing's error)."""
    for name in RESULT_FILES:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.remove(path)
    with open(os.path.join(folder, SCRIPT_NAME), "w", newline="") as out:
        out.write(script)
    timing = os.path.join(folder, "time.txt")
    timer = [TIME_COMMAND, "-f", "%e %M", "-o", timing]
    if kind.startswith("native"):
        command = timer + [program, "-i", SCRIPT_NAME, "-o", LISTING_NAME]
        threads = threads or (1 if kind == "native 1" else None)
        if threads:
            command += ["--threads", str(threads)]
        environment = None
    else:
        command = timer + ["wine", program, "-b", "-p", "ansys", "-i", SCRIPT_NAME, "-o", LISTING_NAME]
        environment = wine_environment()
    with open(os.path.join(folder, "console.txt"), "w") as console:
        run = subprocess.Popen(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                               stdout=console, stderr=subprocess.STDOUT)
        peak_kilobytes = 0
        # The processes are looked for only every PIDS_EVERY_POLLS polls:
        # reading every process's command line takes each one's memory lock,
        # the stand-in's among them, while it runs.
        pids = []
        polls = 0
        while run.poll() is None:
            if kind == "wine":
                if polls % PIDS_EVERY_POLLS == 0:
                    pids = processes_running(os.path.basename(program))
                peak_kilobytes = max(peak_kilobytes, resident_peak(pids))
                polls += 1
            time.sleep(PEAK_POLL_SECONDS)
    with open(os.path.join(folder, LISTING_NAME), errors="replace") as listing:
        text = listing.read()
    with open(timing) as out:
        wall, kilobytes = out.read().split()[-2:]
    kilobytes = max(int(kilobytes), peak_kilobytes)
    if run.returncode != 0:
        errors = [line.strip() for line in text.splitlines() if "ERROR" in line or "refused" in line.lower()]
        return {"refused": (errors or ["exit %d" % run.returncode])[0]}
    solve = listing_seconds(text, "Solve time:")
    whole = listing_seconds(text, "Run completed in")
    run = {"solve": solve, "outside": whole - solve, "wall": float(wall),
           "megabytes": kilobytes / 1024, "elements": listing_elements(text)}
    for key, row in STAGE_ROWS.items():
        seconds = stage_seconds(text, row)
        if seconds is not None:
            run[key] = seconds
    return run


def median_of(runs, key):
    values = [run[key] for run in runs if key in run]
    return statistics.median(values) if values else None


def plate_script(element_type, size):
    model = calculix_peer.default_model(element_type, size)
    return calculix_peer.write_script(model)


def compare(arguments, folder, programs, element_type, size, rounds):
    """The programs in turn on one plate, rounds times: name -> list of runs."""
    script = plate_script(element_type, size)
    runs = {name: [] for name, _, _ in programs}
    for round_index in range(rounds):
        order = programs[round_index % len(programs):] + programs[:round_index % len(programs)]
        for name, kind, program in order:
            runs[name].append(run_once(program, kind, folder, script))
    return runs


def figure(value, digits=3):
    return "–" if value is None else "%.*f" % (digits, value)


def ratio(value, base):
    return "–" if value is None or not base else "%.2f" % (value / base)


def print_comparison(rows):
    print("| plate | program | solve s | ×native | outside solve s | ×native | outside / solve | "
          "mesh s | stresses s | svg s | vtu s | wall s | peak MB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, runs in rows:
        native_solve = median_of(runs["native"], "solve")
        native_outside = median_of(runs["native"], "outside")
        for name, results in runs.items():
            refused = [run["refused"] for run in results if "refused" in run]
            if refused and len(refused) == len(results):
                print("| %s | %s | refused: %s |%s" % (label, name, refused[0][:160], " |" * 10))
                continue
            solve, outside = median_of(results, "solve"), median_of(results, "outside")
            # The one-thread row stands for itself: the others run on every thread.
            base_solve, base_outside = (None, None) if name.endswith("1 thread") else (native_solve, native_outside)
            stages = " | ".join(figure(median_of(results, key)) for key in ("mesh", "recovery", "svg", "vtu"))
            print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f |" % (
                label, name, figure(solve), ratio(solve, base_solve), figure(outside),
                ratio(outside, base_outside), ratio(outside, solve), stages,
                figure(median_of(results, "wall"), 2), median_of(results, "megabytes") or 0))
    print()


def label_of(element_type, size, runs):
    elements = next((run["elements"] for results in runs.values() for run in results if run.get("elements")), None)
    count = "%.2fM" % (elements / 1e6) if elements else "size %g" % size
    return "%d, %s" % (element_type, count)


def cliff(arguments, folder):
    """Native four-node solve time per element at each --cliff size, on each thread count."""
    print("| elements | threads | solve s | µs per element | ×first size |")
    print("|---:|---:|---:|---:|---:|")
    for threads in arguments.threads:
        first = None
        for size in arguments.cliff:
            runs = [run_once(arguments.native, "native", folder, plate_script(182, size), threads)
                    for _ in range(arguments.rounds)]
            solve, elements = median_of(runs, "solve"), runs[0]["elements"]
            per_element = solve / elements * 1e6
            first = first or per_element
            print("| %s | %d | %.3f | %.3f | %.2f |" % (format(elements, ","), threads, solve, per_element,
                                                      per_element / first))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "rel", "solver", "torlek_solver"))
    parser.add_argument("--win32", default=os.path.join(ROOT, "build", "win32", "standin", solver_name()))
    parser.add_argument("--win64", default=os.path.join(ROOT, "build", "win64", "standin", solver_name()))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", type=float, nargs="+", default=[0.001, 0.0005])
    parser.add_argument("--types", type=int, nargs="+", default=[182, 183])
    parser.add_argument("--large", type=float, nargs="*", default=[0.00025])
    parser.add_argument("--cliff", type=float, nargs="*", default=[])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    arguments = parser.parse_args()
    arguments.native = os.path.abspath(arguments.native)
    programs = [("native", "native", arguments.native),
                ("native, 1 thread", "native 1", arguments.native),
                ("stand-in 64-bit", "wine", os.path.abspath(arguments.win64)),
                ("stand-in 32-bit", "wine", os.path.abspath(arguments.win32))]
    prepare_prefix()
    folder = tempfile.mkdtemp(prefix="torlek-standin-bench-")
    try:
        rows = []
        for element_type in arguments.types:
            for size in arguments.sizes:
                runs = compare(arguments, folder, programs, element_type, size, arguments.rounds)
                rows.append((label_of(element_type, size, runs), runs))
        for size in arguments.large:
            runs = compare(arguments, folder, programs, 182, size, 1)
            rows.append((label_of(182, size, runs), runs))
        print_comparison(rows)
        if arguments.cliff:
            cliff(arguments, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["wineserver", "-k"], env=wine_environment(), stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
