"""The bytes torlek_solver's multigrid conjugate-gradient solve must move
through memory, as written (solver/multigrid/), for the benchmark's
bytes-moved limit: that many bytes at the measured triad bandwidth is the
least time the solve can take.

How it counts. A level of N nodes holds vectors of V = 16 N bytes (two
doubles a node) and held flags of H = N bytes; each pass over a vector reads
or writes it once from memory (the 3 x 3 stencil's neighbours come from
cache; the stencils themselves, one element matrix per cell width, are a
few kilobytes). Reads and writes count alike, without write-allocate
traffic, as the triad counts its bytes.

Per conjugate-gradient iteration on the finest level:
  q = K p, and p . q       2V + H   (read p, write q; the product summed
                                    row by row as q is formed)
  x += a p, r -= a q       6V       (read x, p, r, q; write x, r)
  p = z + b p              3V
and one V-cycle z = M r, whose last sweep sums r . z row by row as it
finishes them. Per V-cycle level above the coarsest:
  z = 0                    1V
  forward Gauss-Seidel     3V + H   (read b, read and write x)
  restrict b - K x         2V + H   (read b and x; each residual row is
                                    formed as the restriction gathers it,
                                    never stored; the coarse side below)
  prolong and add          2V + H   (read and write x)
  backward Gauss-Seidel    3V + H
and on each coarser level, for the transfers to and from it: the restricted
right-hand side written once, each coarse value gathered from the fine ones
round it (1V + H), and the correction read (1V). The coarsest level is
solved by its factor,
read twice (forward and backward substitution), 12 bytes an entry of a band
as wide as the level's narrow direction (the solver's own estimate). The
levels halve both directions while the coarsest factor would exceed
500,000 entries, as the solver plans them for near-square cells.

The whole solve: iterations times the iteration, plus the V-cycle before the
first iteration.
"""

BYTES_PER_NODE_VECTOR = 16  # two doubles
BYTES_PER_NODE_FLAGS = 1
BYTES_PER_FACTOR_ENTRY = 12
MAX_COARSEST_FACTOR_ENTRIES = 5e5
# Vector passes (in V) and flag passes (in H), as listed above.
CG_VECTOR_PASSES, CG_FLAG_PASSES = 11, 1
LEVEL_VECTOR_PASSES, LEVEL_FLAG_PASSES = 11, 4
TRANSFER_VECTOR_PASSES, TRANSFER_FLAG_PASSES = 2, 1
FACTOR_READS = 2


def factor_entries(nx, ny):
    """Entries of a level's banded factor: degrees of freedom times bandwidth."""
    return 2 * (nx + 1) * (ny + 1) * 2 * (min(nx, ny) + 1)


def plan_levels(nx, ny):
    """(nx, ny) of every level, finest first."""
    levels = [(nx, ny)]
    while factor_entries(*levels[-1]) > MAX_COARSEST_FACTOR_ENTRIES:
        cx, cy = levels[-1]
        levels.append((cx // 2, cy // 2))
    return levels


def level_bytes(nx, ny, vector_passes, flag_passes):
    """Bytes of that many passes over a level's vectors and flags."""
    nodes = (nx + 1) * (ny + 1)
    return nodes * (vector_passes * BYTES_PER_NODE_VECTOR + flag_passes * BYTES_PER_NODE_FLAGS)


def v_cycle_bytes(nx, ny):
    """Bytes one V-cycle moves, from the finest level of nx x ny cells down."""
    levels = plan_levels(nx, ny)
    total = sum(level_bytes(cx, cy, LEVEL_VECTOR_PASSES, LEVEL_FLAG_PASSES) for cx, cy in levels[:-1])
    total += sum(level_bytes(cx, cy, TRANSFER_VECTOR_PASSES, TRANSFER_FLAG_PASSES)
                 for cx, cy in levels[1:])
    return total + FACTOR_READS * BYTES_PER_FACTOR_ENTRY * factor_entries(*levels[-1])


def iteration_bytes(nx, ny):
    """Bytes one conjugate-gradient iteration moves (its V-cycle included)."""
    return level_bytes(nx, ny, CG_VECTOR_PASSES, CG_FLAG_PASSES) + v_cycle_bytes(nx, ny)


def solve_bytes(nx, ny, iterations):
    """Bytes the whole solve moves."""
    return iterations * iteration_bytes(nx, ny) + v_cycle_bytes(nx, ny)
