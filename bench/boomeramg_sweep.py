#!/usr/bin/env python3
"""A sweep of BoomerAMG's settings on the benchmark's plate, to find the
strongest peer for bench/solver_vs_calculix.py:

    python3 bench/boomeramg_sweep.py [--amg PROGRAM] [--sizes 0.0025] [--final-sizes 0.0025 0.001]
        [--types 182 183] [--runs 2] [--final-runs 2]

It searches by stages on --sizes, every setting tried on each --types:

  1. strength threshold (0.25, 0.5, 0.7, 0.9) by aggressive coarsening
     (none; on 1 or 2 levels with multipass, two-stage extended+i or its
     matrix-product form), interpolation of 4 entries a row;
  2. from stage 1's best two: interpolation entries a row (4, 6), its
     truncation factor (0, 0.1) and, with aggressive coarsening, the entries
     a row of the aggressive interpolation (no limit, 4);
  3. from stage 2's best two: the smoother (hybrid symmetric Gauss-Seidel,
     l1-scaled symmetric Gauss-Seidel, l1 Gauss-Seidel forward down and
     backward up, Chebyshev) by the coarsening's view of the unknowns (by
     unknown, by node with the blocks' Frobenius norm or row sums).

A setting's score is the geometric mean over the types of its time (the
program's assembly, setup and solution; the least of --runs runs) divided by
the first sweep's settings' time. The best three, the first sweep's settings
and the starting point (threshold 0.5, one aggressive level, HMIS,
extended+i) then run on --final-sizes, the least of --final-runs runs. The
strongest for each element kind is the fastest there (the geometric mean of
its time over the first sweep's over the sizes); of settings within
STRONGEST_TIME_MARGIN of it the one with the least peak memory. Prints every row and Markdown tables
of the final runs. Other work on the machine only adds to a time, hence the
least of the runs.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import calculix_peer  # noqa: E402
from solver_vs_calculix import SCRIPT_NAME  # noqa: E402  (the script name the solver reads)

DEFAULT_AMG = "build/native-release/bench/solver/hypre_boomeramg"
SINGLE_THREAD_ENVIRONMENT = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}
KILOBYTES_PER_MEGABYTE = 1024
STRONGEST_TIME_MARGIN = 0.05  # within 5 % of the fastest, less memory wins
FINALISTS = 3  # the best of the search that run on the final sizes
STRENGTHS = (0.25, 0.5, 0.7, 0.9)
# (levels, interpolation) of aggressive coarsening; None: none.
AGGRESSIVE = (None, (1, 4), (1, 1), (1, 6), (2, 4), (2, 6))
SMOOTHERS = ({"--relax": "6"}, {"--relax": "8"}, {"--relax-down": "13", "--relax-up": "14"}, {"--relax": "16"})
NODAL = ("0", "1", "4")
# hypre_boomeramg's defaults (bench/solver/hypre_boomeramg.cpp).
PROGRAM_DEFAULTS = {"--strength": 0.7, "--coarsen": 10, "--interp": 6, "--pmax": 6, "--trunc": 0, "--agg-levels": 0,
                    "--agg-interp": 4, "--agg-pmax": 0, "--agg-p12-pmax": 0, "--agg-trunc": 0, "--num-paths": 1,
                    "--relax-down": 6, "--relax-up": 6, "--sweeps": 1, "--cheby-order": 2, "--nodal": 0}
# The benchmark's first sweep's settings (hypre_boomeramg's defaults) and
# the starting point the strongest must beat.
FIRST_SWEEP = {}
STARTING_POINT = {"--strength": "0.5", "--agg-levels": "1"}


def run_amg(program, folder, options):
    """(seconds of assembly, setup and solution, iterations, peak MB) or None on failure."""
    command = ["/usr/bin/time", "-f", "%M", "-o", os.path.join(folder, "amg.time"), os.path.abspath(program),
               SCRIPT_NAME]
    for name, value in options.items():
        command += [name, value]
    run = subprocess.run(command, cwd=folder, env=dict(os.environ, **SINGLE_THREAD_ENVIRONMENT),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        return None
    figures = dict(re.findall(r"^(assembly|setup|solve|iterations) (\S+)", run.stdout, re.MULTILINE))
    with open(os.path.join(folder, "amg.time")) as timing:
        kilobytes = int(timing.read().split()[-1])
    return (sum(float(figures[k]) for k in ("assembly", "setup", "solve")), int(figures["iterations"]),
            kilobytes / KILOBYTES_PER_MEGABYTE)


def normal(options):
    """The options without those that repeat hypre_boomeramg's defaults, --relax split in its two ways."""
    options = dict(options)
    if "--relax" in options:
        value = options.pop("--relax")
        options.update({"--relax-down": value, "--relax-up": value})
    return {k: v for k, v in options.items() if float(v) != float(PROGRAM_DEFAULTS[k])}


def describe(options):
    """The options that differ from hypre_boomeramg's defaults, as a command line."""
    return " ".join("%s %s" % item for item in sorted(normal(options).items())) or "(defaults)"


class Sweep:
    """Runs settings on the plates and keeps what it measured."""

    def __init__(self, program, folder):
        self.program, self.folder, self.measured = program, folder, {}

    def plate(self, element_type, size):
        """The folder holding the plate's script."""
        folder = os.path.join(self.folder, "%d_%g" % (element_type, size))
        if not os.path.isdir(folder):
            os.makedirs(folder)
            with open(os.path.join(folder, SCRIPT_NAME), "w", newline="") as script:
                script.write(calculix_peer.write_script(calculix_peer.default_model(element_type, size)))
        return folder

    def measure(self, options, element_type, size, runs):
        """The least time of the runs, with its iterations and the largest peak MB; None if one failed."""
        options = normal(options)
        key = (describe(options), element_type, size)
        if key not in self.measured:
            results = [run_amg(self.program, self.plate(element_type, size), options) for _ in range(runs)]
            self.measured[key] = None if None in results else (
                min(r[0] for r in results), results[0][1], max(r[2] for r in results))
            figures = self.measured[key]
            print("%-4d %-7g %-70s %s" % (element_type, size, key[0], "failed" if figures is None else
                                          "%8.3f s %4d it %7.0f MB" % figures), flush=True)
        return self.measured[key]

    def score(self, options, types, size, runs):
        """Geometric mean over the types of time / the first sweep's time; inf on a failure."""
        logs = []
        for element_type in types:
            mine, first = (self.measure(o, element_type, size, runs) for o in (options, FIRST_SWEEP))
            if mine is None or first is None:
                return math.inf
            logs.append(math.log(mine[0] / first[0]))
        return math.exp(sum(logs) / len(logs))


def best(sweep, candidates, types, sizes, runs, count):
    """The count best of the candidates by their score's geometric mean over the sizes."""
    def overall(options):
        scores = [sweep.score(options, types, size, runs) for size in sizes]
        return math.exp(sum(math.log(s) for s in scores) / len(scores))
    return sorted(candidates, key=overall)[:count]


def stage_one():
    settings = []
    for strength in STRENGTHS:
        for aggressive in AGGRESSIVE:
            options = {"--strength": repr(strength), "--pmax": "4"}
            if aggressive:
                options.update({"--agg-levels": str(aggressive[0]), "--agg-interp": str(aggressive[1])})
            settings.append(options)
    return settings


def stage_two(parents):
    settings = []
    for parent in parents:
        for pmax in ("4", "6"):
            for trunc in ("0", "0.1"):
                for agg_pmax in (("0", "4") if "--agg-levels" in parent else ("0",)):
                    options = dict(parent, **{"--pmax": pmax, "--trunc": trunc})
                    if agg_pmax != "0":
                        options.update({"--agg-pmax": agg_pmax, "--agg-p12-pmax": agg_pmax})
                    settings.append(options)
    return settings


def stage_three(parents):
    settings = []
    for parent in parents:
        for smoother in SMOOTHERS:
            for nodal in NODAL:
                options = {k: v for k, v in parent.items() if not k.startswith("--relax")}
                options.update(smoother)
                if nodal != "0":
                    options["--nodal"] = nodal
                settings.append(options)
    return settings


def markdown(sweep, settings, types, size, runs):
    """The final runs on one size as a Markdown table."""
    base = {t: sweep.measure(FIRST_SWEEP, t, size, runs) for t in types}
    lines = ["| settings | " + " | ".join("%d s | %d it | %d MB | %d time / first | %d MB / first" % ((t,) * 5)
                                           for t in types) + " |",
             "|---|" + "---:|" * (5 * len(types))]
    for options in settings:
        cells = []
        for t in types:
            mine = sweep.measure(options, t, size, runs)
            if mine is None or base[t] is None:
                cells += ["failed"] + [""] * 4
            else:
                cells += ["%.2f" % mine[0], "%d" % mine[1], "{:,.0f}".format(mine[2]),
                          "%.2f" % (mine[0] / base[t][0]), "%.2f" % (mine[2] / base[t][2])]
        lines.append("| `%s` | %s |" % (describe(options), " | ".join(cells)))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--amg", default=DEFAULT_AMG)
    parser.add_argument("--sizes", type=float, nargs="+", default=[0.0025])
    parser.add_argument("--final-sizes", type=float, nargs="+", default=[0.0025, 0.001])
    parser.add_argument("--types", type=int, nargs="+", default=[182, 183])
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--final-runs", type=int, default=2)
    arguments = parser.parse_args(argv)
    if not os.access(arguments.amg, os.X_OK):
        print("hypre_boomeramg not found: %s (build it in Release; needs libhypre-dev)" % arguments.amg,
              file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="amg_sweep_") as folder:
        sweep = Sweep(arguments.amg, folder)
        def leading(candidates, count):
            return best(sweep, candidates, arguments.types, arguments.sizes, arguments.runs, count)
        print("stage 1: strength threshold by aggressive coarsening")
        first = stage_one()
        parents = leading(first, 2)
        print("stage 2: interpolation's truncation, from %s" % "; ".join(map(describe, parents)))
        second = stage_two(parents)
        parents = leading(second, 2)
        print("stage 3: smoother by nodal coarsening, from %s" % "; ".join(map(describe, parents)))
        third = stage_three(parents)
        everything = {describe(o): o for o in first + second + third}
        leaders = leading(list(everything.values()), FINALISTS)
        finalists = []
        for options in leaders + [STARTING_POINT, FIRST_SWEEP]:
            if describe(options) not in map(describe, finalists):
                finalists.append(options)
        print("final: %s" % "; ".join(map(describe, finalists)))
        for options in finalists:
            for size in arguments.final_sizes:
                for t in arguments.types:
                    sweep.measure(options, t, size, arguments.final_runs)

        def relative(options, what, types):
            values = [sweep.measure(options, t, s, arguments.final_runs) for t in types
                      for s in arguments.final_sizes]
            if None in values:
                return math.inf
            firsts = [sweep.measure(FIRST_SWEEP, t, s, arguments.final_runs) for t in types
                      for s in arguments.final_sizes]
            return math.exp(sum(math.log(v[what] / f[what]) for v, f in zip(values, firsts)) / len(values))
        for size in arguments.final_sizes:
            print("\nfinal runs, size %g (least of %d runs; time: assembly, setup and solution):"
                  % (size, arguments.final_runs))
            print(markdown(sweep, finalists, arguments.types, size, arguments.final_runs))
        print()
        for element_type in arguments.types:
            fastest = min(relative(o, 0, [element_type]) for o in finalists)
            strongest = min((o for o in finalists
                             if relative(o, 0, [element_type]) <= fastest * (1 + STRONGEST_TIME_MARGIN)),
                            key=lambda o: relative(o, 2, [element_type]))
            print("strongest for %d: %s (time %.2f, memory %.2f of the first sweep's, geometric means over "
                  "the final sizes)" % (element_type, describe(strongest), relative(strongest, 0, [element_type]),
                                        relative(strongest, 2, [element_type])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
