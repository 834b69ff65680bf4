"""The bytes torlek_solver's multigrid conjugate-gradient solve must move
through memory, for the benchmark's bytes-moved limits: that many bytes at
the measured triad bandwidth is the least time the solve can take. Two
counts: the passes as written (solver/multigrid/), and a fused minimum, the
least the same iteration could move with its passes merged.

How it counts. A level of N nodes holds vectors of V = 16 N bytes (two
doubles a node) and held flags of H = N bytes; each pass over a vector reads
or writes it once from memory (a stencil's neighbours come from cache; the
stencils themselves, one element matrix per cell width, are a few
kilobytes). Reads and writes count alike, without write-allocate traffic, as
the triad counts its bytes.

The passes as written, four-node elements. Per conjugate-gradient iteration
on the finest level:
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
solved by its factor, read twice (forward and backward substitution), 12
bytes an entry of a band as wide as the level's narrow direction (the
solver's own estimate). The levels halve both directions while the coarsest
factor would exceed 500,000 entries, as the solver plans them for
near-square cells; an odd count goes to whichever of its halves is even.

The passes as written, eight-node elements. The finest level holds the
eight-node mesh's nodes, the (2 nx + 1) x (2 ny + 1) points of its lattice
but the element centres, V and H over them; below it the four-node levels of
the same nx x ny elements, as above, the first of them with vectors of its
own. Per iteration: q = K p with p . q (2V + H), the updates of x and r
(6V) and of p (3V). The cycle, two Chebyshev steps each side of the
correction, each step taken in the sweep that forms its residual
(solver/multigrid/eight_node_level.cpp, EightNodeCycle):
  first step from zero     2V + H   (read b, write d)
  residual and second step 4V + H   (read b, d; write r, x)
  restrict r - K x         2V + H   (read r, x; the residual formed row
                                    by row as the restriction takes it)
  prolong and add          3V + H   (read d, x; write x)
  residual and first step  4V + H   (read b, x; write r, d)
  second step, b . x       5V + H   (read b, r, d, x; write x)

The fused minimum, either element. Per level above the coarsest and below
the finest:
  pre-smoothing from zero, the residual restricted as it is formed
                           2V + H   (read b, write x; the rows' residual
                                    formed in cache as they are finished)
  prolongation with post-smoothing
                           3V + H   (read b and x, write x)
and per coarser level 2V for its transfers (the restricted right-hand side
written, the correction read). On the finest level the conjugate-gradient
vectors go with the cycle's passes in three:
  r -= a q with r . r, and the pre-smoothing from zero, the residual
  restricted as formed     4V + H   (read r, q; write r, z)
  prolongation with post-smoothing, r . z
                           3V + H   (read r, z; write z)
  x += a p with the last p, p = z + b p, q = K p, p . q
                           6V + H   (read x, p, z; write x, p, q)
For the eight-node level the Chebyshev steps of a smoothing go in one pass,
each a few rows behind the last (their vectors' rows held in cache). The
coarsest factor as above. Fusing the cycle alone (the
conjugate-gradient vectors as written) moves about 1.4 times less than the
passes as written; fusing both about 1.7 times less.

The whole solve: iterations times the iteration, plus the cycle before the
first iteration.
"""

BYTES_PER_NODE_VECTOR = 16  # two doubles
BYTES_PER_NODE_FLAGS = 1
BYTES_PER_FACTOR_ENTRY = 12
MAX_COARSEST_FACTOR_ENTRIES = 5e5
FACTOR_READS = 2

# (vector passes in V, flag passes in H), as listed above.
WRITTEN = {
    "cg": (11, 1),  # four-node finest level, per iteration
    "level": (11, 4),  # per four-node V-cycle level above the coarsest
    "transfer": (2, 1),  # per coarser level
    "quadratic cg": (11, 1),
    "quadratic cycle": (20, 6),  # the eight-node level's cycle over its nodes
}
FUSED = {
    "cg": (13, 3),  # the finest level's iteration with its cycle's passes
    "level": (5, 2),
    "transfer": (2, 0),
    "quadratic cg": (13, 3),
}


def factor_entries(nx, ny):
    """Entries of a level's banded factor: degrees of freedom times bandwidth."""
    return 2 * (nx + 1) * (ny + 1) * 2 * (min(nx, ny) + 1)


def coarse_cells(cells):
    """Half the cells; of an odd count's two halves the even one."""
    down = cells // 2
    return down if cells % 2 == 0 or down % 2 == 0 else down + 1


def plan_levels(nx, ny):
    """(nx, ny) of every four-node level, finest first."""
    levels = [(nx, ny)]
    while factor_entries(*levels[-1]) > MAX_COARSEST_FACTOR_ENTRIES:
        levels.append(tuple(coarse_cells(cells) for cells in levels[-1]))
    return levels


def passes_bytes(points, passes):
    """Bytes of (vector, flag) passes over that many nodes."""
    vectors, flags = passes
    return points * (vectors * BYTES_PER_NODE_VECTOR + flags * BYTES_PER_NODE_FLAGS)


def nodes(nx, ny):
    return (nx + 1) * (ny + 1)


def eight_node_nodes(nx, ny):
    """The eight-node mesh's nodes: its lattice's points but the element centres."""
    return (2 * nx + 1) * (2 * ny + 1) - nx * ny


def four_node_cycle_bytes(nx, ny, counts, with_finest):
    """Bytes of a four-node V-cycle from the nx x ny level down; its finest
    level's passes only if with_finest (else they are the iteration's)."""
    levels = plan_levels(nx, ny)
    smoothed = levels[:-1] if with_finest else levels[1:-1]
    total = sum(passes_bytes(nodes(*level), counts["level"]) for level in smoothed)
    total += sum(passes_bytes(nodes(*level), counts["transfer"]) for level in levels[1:])
    return total + FACTOR_READS * BYTES_PER_FACTOR_ENTRY * factor_entries(*levels[-1])


def cycle_bytes(nx, ny, quadratic=False, fused=False):
    """Bytes one preconditioner cycle moves beyond the iteration's passes
    (for the fused count, the finest level's share of it is the iteration's)."""
    counts = FUSED if fused else WRITTEN
    if not quadratic:
        return four_node_cycle_bytes(nx, ny, counts, not fused)
    corners = nodes(nx, ny)
    total = four_node_cycle_bytes(nx, ny, counts, True) + passes_bytes(corners, counts["transfer"])
    return total + (0 if fused else passes_bytes(eight_node_nodes(nx, ny), counts["quadratic cycle"]))


def iteration_bytes(nx, ny, quadratic=False, fused=False):
    """Bytes one conjugate-gradient iteration moves (its cycle included)."""
    counts = FUSED if fused else WRITTEN
    if quadratic:
        finest = passes_bytes(eight_node_nodes(nx, ny), counts["quadratic cg"])
    else:
        finest = passes_bytes(nodes(nx, ny), counts["cg"])
    return finest + cycle_bytes(nx, ny, quadratic, fused)


def solve_bytes(nx, ny, iterations, quadratic=False, fused=False):
    """Bytes the whole solve moves."""
    return iterations * iteration_bytes(nx, ny, quadratic, fused) + cycle_bytes(nx, ny, quadratic, fused)
