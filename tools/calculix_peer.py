#!/usr/bin/env python3
"""CalculiX as an independent peer of torlek_solver.

Reads a TORLEK script (the commands TORLEK writes: et, mp, blc5, lesize, dl,
sfl, ...), builds the same mapped quadrilateral mesh, solves it with CalculiX
(ccx) and, in compare mode, checks torlek_solver's displacements against it:

    python3 tools/calculix_peer.py compare --solver build/native/solver/torlek_solver TORLEK.inp

The benchmark (bench/solver_vs_calculix.py) uses its deck writer and readers.

Which CalculiX elements: CalculiX expands its 2D elements into one layer of
3D bricks (CPS4/CPE4 -> C3D8, CPS8/CPE8 -> C3D20). For plane stress (CPS) the
brick's through-thickness strain is only bilinear (quadratic) over the element
and cannot follow the exact plane-stress condition, so CPS4/CPS8 differ from a
2D plane-stress solve by 2e-4 to 4e-3 at any thickness (see solver/README.md). For
plane strain (CPE) the thickness strain is held at zero and the brick is
exactly the 2D element. Plane stress with E, nu is exactly plane strain with
E* = E (1 + 2 nu) / (1 + nu)^2 and nu* = nu / (1 + nu), so the peer uses
CPE4/CPE8 with E*, nu*; that reproduces 2D plane stress to CalculiX's print
precision (every printed digit is the 2D solution correctly rounded).

Standard library only.
"""
import argparse
import dataclasses
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

QUAD4_TYPES = (182, 42)
QUAD8_TYPES = (183, 82)
# The CalculiX element (plane strain, equivalent material) with each element
# type's formulation: plain 2 x 2 (CPE4), 8-node by 2 x 2 points (CPE8R),
# incompatible modes (C3D8I, one layer of bricks; see BRICK_ELEMENTS).
PEER_ELEMENTS = {182: "CPE4", 42: "C3D8I", 183: "CPE8R", 82: "CPE8R"}
# Bricks stand for the 2D element as one layer of unit thickness with uz held
# at every node; quadrilateral edge k is brick face k + 2.
BRICK_ELEMENTS = {"C3D8I"}
BRICK_FACE_OFFSET = 2
LINE_COUNT = 4  # blc5 lines: 1 bottom, 2 right, 3 top, 4 left
DIVISION_TOLERANCE = 1e-9  # relative: 1 / 0.1 is 10 parts, not 11
AGREEMENT_TOLERANCE = 1e-6  # max |u_ours - u_ccx| / max |u_ccx|
LATTICE_TOLERANCE = 1e-6  # of a lattice step, when matching nodes by coordinates
SCALED_PRINT_MANTISSA = 9.5  # load scaled so the largest printed value reads 9.5eK
CALCULIX_JOB = "plate"
CALCULIX_ENVIRONMENT = {"OMP_NUM_THREADS": "1", "CCX_NPROC_STIFFNESS": "1",
                        "CCX_NPROC_EQUATION_SOLVER": "1", "CCX_NPROC_RESULTS": "1",
                        "NUMBER_OF_PROCESSORS": "1"}
IGNORED_COMMANDS = {"finish", "/clear", "/prep7", "amesh", "/solu", "solve", "save"}
DEFAULT_SCRIPT = ("finish\r\n/clear\r\n/prep7\r\net,1,{type}\r\nmp,ex,1,{e:.17g}\r\n"
                  "mp,nuxy,1,{nu:.17g}\r\nblc5,{x:.17g},{y:.17g},{w:.17g},{h:.17g}\r\n"
                  "lesize,all,{size:.17g}\r\nmshape,0\r\nmshkey,1\r\namesh,all\r\n"
                  "dl,1,,all,\r\nsfl,3,pres,{p:.17g}\r\nfinish\r\n/solu\r\nsolve\r\nsave\r\n")
PEER_ELEMENTS_NOTE = (
    "CalculiX elements {name} (plane strain; a brick as one layer of unit thickness, uz held) "
    "with E* = E(1+2nu)/(1+nu)^2 = {e:.10g} Pa, "
    "nu* = nu/(1+nu) = {nu:.10g}: exactly plane stress with E, nu. CPS4/CPS8 expand to "
    "3D bricks whose thickness strain cannot follow plane stress (2e-4 to 4e-3 off).")


# ---------------------------------------------------------------------------
# The model


class MeshMismatch(RuntimeError):
    """Our nodes are not the nodes of the mesh the script describes."""


@dataclasses.dataclass
class PlateModel:
    """The plate a TORLEK script describes."""
    element_type: int
    youngs_modulus: float
    poisson_ratio: float
    center_x: float
    center_y: float
    width: float
    height: float
    element_size: float
    fixed_lines: list  # lines whose nodes are fixed in x and y
    pressures: list  # (line, pressure in Pa; positive pushes into the plate)

    @property
    def quadratic(self):
        """True for the eight-node element."""
        return self.element_type in QUAD8_TYPES

    @property
    def left(self):
        """x of the left edge."""
        return self.center_x - self.width / 2

    @property
    def bottom(self):
        """y of the bottom edge."""
        return self.center_y - self.height / 2


def parse_error(line_number, line, reason):
    """A ValueError naming the script line and what is wrong with it."""
    return ValueError("script line %d (%s): %s" % (line_number, line.strip(), reason))


def parse_script(text):
    """Reads a TORLEK script into a PlateModel. Commands are case-insensitive,
    fields comma-separated with blanks around them ignored."""
    values = {"fixed_lines": [], "pressures": []}

    def number(fields, index, line_number, line, what):
        try:
            return float(fields[index])
        except (IndexError, ValueError):
            raise parse_error(line_number, line, "%s is not a number" % what) from None

    def line_id(fields, line_number, line):
        value = number(fields, 1, line_number, line, "the line")
        if value != int(value) or not 1 <= value <= LINE_COUNT:
            raise parse_error(line_number, line, "the line must be 1 to %d" % LINE_COUNT)
        return int(value)

    for line_number, line in enumerate(text.splitlines(), start=1):
        fields = [field.strip().lower() for field in line.split(",")]
        command = fields[0]
        if not command or command in IGNORED_COMMANDS:
            continue
        if command == "et":
            element_type = number(fields, 2, line_number, line, "the element type")
            if int(element_type) not in QUAD4_TYPES + QUAD8_TYPES:
                raise parse_error(line_number, line, "element type must be 182, 42, 183 or 82")
            values["element_type"] = int(element_type)
        elif command == "mp":
            name = fields[1] if len(fields) > 1 else ""
            key = {"ex": "youngs_modulus", "nuxy": "poisson_ratio"}.get(name)
            if key is None:
                raise parse_error(line_number, line, "only mp,ex and mp,nuxy are known")
            values[key] = number(fields, 3, line_number, line, "the value")
        elif command == "blc5":
            names = ("center_x", "center_y", "width", "height")
            for index, name in enumerate(names, start=1):
                values[name] = number(fields, index, line_number, line, name)
            if not (values["width"] > 0 and values["height"] > 0):
                raise parse_error(line_number, line, "width and height must be positive")
        elif command == "lesize":
            values["element_size"] = number(fields, 2, line_number, line, "the size")
            if not values["element_size"] > 0:
                raise parse_error(line_number, line, "the element size must be positive")
        elif command in ("mshape", "mshkey"):
            wanted = 0 if command == "mshape" else 1
            if number(fields, 1, line_number, line, "the key") != wanted:
                raise parse_error(line_number, line, "only the mapped quadrilateral mesh is known")
        elif command == "dl":
            if len(fields) < 4 or fields[3] != "all":
                raise parse_error(line_number, line, "only dl,LINE,,all is known")
            values["fixed_lines"].append(line_id(fields, line_number, line))
        elif command == "sfl":
            if len(fields) < 4 or fields[2] != "pres":
                raise parse_error(line_number, line, "only sfl,LINE,pres,VALUE is known")
            values["pressures"].append((line_id(fields, line_number, line),
                                        number(fields, 3, line_number, line, "the pressure")))
        else:
            raise parse_error(line_number, line, "unknown command")
    missing = [field.name for field in dataclasses.fields(PlateModel) if field.name not in values]
    if missing:
        raise ValueError("script has no value for " + ", ".join(missing))
    if not values["fixed_lines"]:
        raise ValueError("script fixes no line (dl): the plate would be free")
    return PlateModel(**values)


def write_script(model):
    """The TORLEK script (CRLF line ends) for a plate fixed on line 1 and loaded on line 3."""
    pressure = dict(model.pressures).get(3, 0.0)
    return DEFAULT_SCRIPT.format(type=model.element_type, e=model.youngs_modulus,
                                 nu=model.poisson_ratio, x=model.center_x, y=model.center_y,
                                 w=model.width, h=model.height, size=model.element_size,
                                 p=pressure)


def default_model(element_type=182, element_size=0.1):
    """TORLEK's default plate: 1 x 1, E 200 GPa, nu 0.3, fixed bottom, 1 MPa pull on top."""
    return PlateModel(element_type, 200e9, 0.3, 0.0, 0.0, 1.0, 1.0, element_size, [1], [(3, -1e6)])


# ---------------------------------------------------------------------------
# The mapped mesh


def line_divisions(length, size):
    """ceil(length / size), at least 1, with a relative tolerance so that a
    whole number of sizes is not rounded up."""
    ratio = length / size
    return max(1, math.ceil(ratio - DIVISION_TOLERANCE * max(1.0, ratio)))


@dataclasses.dataclass
class PlateMesh:
    """Nodes by lattice position, elements and the nodes and elements on each line.

    Nodes sit on a lattice of nx + 1 by ny + 1 points (four-node) or 2 nx + 1
    by 2 ny + 1 points without the element centres (eight-node); node k has
    lattice position lattice[k] and coordinates points[k]."""
    nx: int
    ny: int
    steps_x: int  # lattice intervals across the plate
    steps_y: int
    lattice: list
    points: list
    elements: list  # node numbers: corners counter-clockwise, then mid-sides 1-2, 2-3, 3-4, 4-1
    line_nodes: dict  # line -> node numbers
    line_elements: dict  # line -> element numbers whose face number `line` is on it


def build_mesh(model):
    """The mapped mesh of the model's rectangle, as the script meshes it."""
    nx = line_divisions(model.width, model.element_size)
    ny = line_divisions(model.height, model.element_size)
    order = 2 if model.quadratic else 1
    steps_x, steps_y = order * nx, order * ny
    index = {}
    lattice, points = [], []
    for j in range(steps_y + 1):
        for i in range(steps_x + 1):
            if order == 2 and i % 2 == 1 and j % 2 == 1:
                continue  # element centre
            index[(i, j)] = len(lattice)
            lattice.append((i, j))
            points.append((model.left + model.width * i / steps_x,
                           model.bottom + model.height * j / steps_y))
    elements = []
    for ej in range(ny):
        for ei in range(nx):
            i, j = order * ei, order * ej
            corners = [(i, j), (i + order, j), (i + order, j + order), (i, j + order)]
            nodes = [index[c] for c in corners]
            if order == 2:
                nodes += [index[(i + 1, j)], index[(i + 2, j + 1)],
                          index[(i + 1, j + 2)], index[(i, j + 1)]]
            elements.append(nodes)
    line_nodes = {
        1: [index[(i, 0)] for i in range(steps_x + 1)],
        2: [index[(steps_x, j)] for j in range(steps_y + 1)],
        3: [index[(i, steps_y)] for i in reversed(range(steps_x + 1))],
        4: [index[(0, j)] for j in reversed(range(steps_y + 1))],
    }
    line_elements = {
        1: [ei for ei in range(nx)],
        2: [ej * nx + nx - 1 for ej in range(ny)],
        3: [(ny - 1) * nx + ei for ei in range(nx)],
        4: [ej * nx for ej in range(ny)],
    }
    return PlateMesh(nx, ny, steps_x, steps_y, lattice, points, elements, line_nodes,
                     line_elements)


def fixed_nodes(model, mesh):
    """Nodes fixed in x and y, in ascending order."""
    return sorted({node for line in model.fixed_lines for node in mesh.line_nodes[line]})


# ---------------------------------------------------------------------------
# CalculiX


def plane_strain_equivalent(youngs_modulus, poisson_ratio):
    """E*, nu* such that plane strain with them is plane stress with E, nu."""
    return (youngs_modulus * (1 + 2 * poisson_ratio) / (1 + poisson_ratio) ** 2,
            poisson_ratio / (1 + poisson_ratio))


def calculix_element(model):
    """CalculiX's element of the model's element type and formulation (plane
    strain, or a brick layer held as plane strain)."""
    return PEER_ELEMENTS[model.element_type]


def write_id_lines(ids, per_line=8):
    """Comma-separated 1-based ids, a few per line (CalculiX reads at most 16)."""
    return "".join(", ".join(str(n + 1) for n in ids[k:k + per_line]) + "\n"
                   for k in range(0, len(ids), per_line))


def write_calculix_deck(model, mesh, load_scale=1.0, result_file="dat"):
    """The CalculiX input deck of the model: plane strain with the equivalent
    material (exactly plane stress), or one layer of bricks of unit thickness
    held in z for the incompatible-mode element; the pressure as a face load
    (*DLOAD, face label = line number, shifted on a brick); the displacements
    printed to the .dat file (7 digits) or the .frd file (6 digits)."""
    youngs_modulus, poisson_ratio = plane_strain_equivalent(model.youngs_modulus, model.poisson_ratio)
    element = calculix_element(model)
    brick = element in BRICK_ELEMENTS
    count = len(mesh.points)
    layers = (0.0, 1.0) if brick else (None,)
    out = ["** TORLEK plate: %d x %d elements of type %d\n" % (mesh.nx, mesh.ny,
                                                               model.element_type),
           "*NODE, NSET=NALL\n"]
    for layer, z in enumerate(layers):
        out += ["%d, %.17g, %.17g%s\n" % (layer * count + n + 1, x, y,
                                          "" if z is None else ", %.17g" % z)
                for n, (x, y) in enumerate(mesh.points)]
    out.append("*ELEMENT, TYPE=%s, ELSET=EALL\n" % element)
    out += ["%d, %s\n" % (e + 1, ", ".join(str(n + 1) for n in
                                           nodes + ([n + count for n in nodes] if brick else [])))
            for e, nodes in enumerate(mesh.elements)]
    fixed = fixed_nodes(model, mesh)
    out.append("*NSET, NSET=NFIXED\n" + write_id_lines(fixed + ([n + count for n in fixed]
                                                                 if brick else [])))
    out.append("*NSET, NSET=NPLATE\n" + write_id_lines(list(range(count))))
    for line, _ in model.pressures:
        out.append("*ELSET, ELSET=ELINE%d\n" % line + write_id_lines(mesh.line_elements[line]))
    out += ["*MATERIAL, NAME=PLATE\n*ELASTIC\n%.17g, %.17g\n" % (youngs_modulus, poisson_ratio),
            "*SOLID SECTION, ELSET=EALL, MATERIAL=PLATE\n" + ("" if brick else "1\n"),
            "*STEP\n*STATIC\n*BOUNDARY\nNFIXED, 1, 2\n" + ("NALL, 3, 3\n" if brick else "")]
    if model.pressures:
        out.append("*DLOAD\n")
        out += ["ELINE%d, P%d, %.17g\n" % (line, line + (BRICK_FACE_OFFSET if brick else 0),
                                            pressure * load_scale)
                for line, pressure in model.pressures]
    out.append("*NODE PRINT, NSET=NPLATE\nU\n" if result_file == "dat"
               else "*NODE FILE, NSET=NPLATE\nU\n")
    out.append("*END STEP\n")
    return "".join(out)


def calculix_environment():
    """The environment for ccx: one thread throughout."""
    environment = dict(os.environ)
    environment.update(CALCULIX_ENVIRONMENT)
    return environment


def run_calculix(deck, folder, ccx="ccx", timer=None):
    """Runs ccx on the deck in folder (job CALCULIX_JOB); returns its log.
    timer, if given, is a command prefix (e.g. /usr/bin/time ...)."""
    with open(os.path.join(folder, CALCULIX_JOB + ".inp"), "w") as deck_file:
        deck_file.write(deck)
    command = (timer or []) + [ccx, "-i", CALCULIX_JOB]
    try:
        run = subprocess.run(command, cwd=folder, env=calculix_environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except FileNotFoundError:
        raise RuntimeError("CalculiX (%s) not found: install calculix-ccx" % ccx) from None
    log = run.stdout
    if run.returncode != 0 or "*ERROR" in log or "Job finished" not in log:
        errors = [line for line in log.splitlines() if "ERROR" in line] or log.splitlines()[-5:]
        raise RuntimeError("ccx failed (exit %d): %s" % (run.returncode, " | ".join(errors)))
    return log


def read_calculix_dat(path):
    """Displacements (1-based node -> (ux, uy)) printed by *NODE PRINT U."""
    displacements = {}
    with open(path) as dat:
        in_block = False
        for line in dat:
            if line.strip().startswith("displacements"):
                in_block = True
                continue
            fields = line.split()
            if in_block and len(fields) == 4:
                displacements[int(fields[0])] = (float(fields[1]), float(fields[2]))
            elif in_block and displacements:
                in_block = False
    if not displacements:
        raise RuntimeError("no displacements in " + path)
    return displacements


def read_calculix_frd(path):
    """Displacements (1-based node -> (ux, uy)) of the DISP block of an ASCII .frd file."""
    displacements = {}
    with open(path) as frd:
        in_block = False
        for line in frd:
            if line.startswith(" -4  DISP"):
                in_block = True
            elif in_block and line.startswith(" -1"):
                # Fixed columns: " -1", node (10), then values of 12 characters each.
                displacements[int(line[3:13])] = (float(line[13:25]), float(line[25:37]))
            elif in_block and line.startswith(" -3"):
                break
    if not displacements:
        raise RuntimeError("no DISP block in " + path)
    return displacements


def run_calculix_printed(model, mesh, folder, load_scale=1.0, result_file="dat", ccx="ccx"):
    """Runs CalculiX in folder with the load scaled by load_scale; returns the
    displacements as printed (node -> (ux, uy)), not scaled back."""
    run_calculix(write_calculix_deck(model, mesh, load_scale, result_file), folder, ccx)
    reader = read_calculix_dat if result_file == "dat" else read_calculix_frd
    printed = reader(os.path.join(folder, CALCULIX_JOB + "." + result_file))
    if len(printed) != len(mesh.points):
        raise RuntimeError("CalculiX returned %d nodes, the mesh has %d"
                           % (len(printed), len(mesh.points)))
    return {node - 1: value for node, value in printed.items()}


def precision_scale(largest):
    """The load factor that makes the largest printed value read about 9.5eK."""
    if largest <= 0:
        return 1.0
    return SCALED_PRINT_MANTISSA * 10 ** math.floor(math.log10(largest)) / largest


def solve_with_calculix(model, mesh, result_file="dat", ccx="ccx"):
    """CalculiX's displacements (node -> (ux, uy)) of the model.

    A second run scales the load so that the largest
    printed value reads about 9.5eK: the printed digits then resolve 5e-8 of
    the largest displacement instead of up to 5e-7 (the problem is linear)."""
    with tempfile.TemporaryDirectory(prefix="calculix_peer_") as folder:
        def run(scale):
            printed = run_calculix_printed(model, mesh, folder, scale, result_file, ccx)
            return {node: (ux / scale, uy / scale) for node, (ux, uy) in printed.items()}

        displacements = run(1.0)
        scale = precision_scale(max_component(displacements))
        if scale != 1.0:
            displacements = run(scale)
    return displacements


# ---------------------------------------------------------------------------
# torlek_solver and its result file


def read_vtu_displacements(path):
    """Points (x, y) and point data "displacement" (ux, uy) of a VTK XML
    UnstructuredGrid with raw appended data (little-endian, UInt64 or UInt32
    headers, Float64 arrays). Returns a list of (x, y, ux, uy)."""
    with open(path, "rb") as vtu:
        data = vtu.read()
    appended = data.find(b"<AppendedData")
    if appended < 0:
        raise RuntimeError(path + ": no AppendedData block")
    start = data.find(b"_", data.find(b">", appended)) + 1
    header = data[:appended].decode("ascii", errors="replace")
    root = re.search(r"<VTKFile\b([^>]*)>", header)
    attributes = dict(re.findall(r'(\w+)="([^"]*)"', root.group(1) if root else ""))
    if attributes.get("byte_order", "LittleEndian") != "LittleEndian":
        raise RuntimeError(path + ": only little-endian files are read")
    count_format = {"UInt64": "<Q", "UInt32": "<I"}.get(attributes.get("header_type", "UInt32"))
    if count_format is None:
        raise RuntimeError(path + ": unknown header_type " + attributes["header_type"])

    def array(tag_attributes):
        if tag_attributes.get("format") != "appended" or tag_attributes.get("type") != "Float64":
            raise RuntimeError(path + ": array %s is not appended Float64"
                               % tag_attributes.get("Name", "?"))
        if tag_attributes.get("NumberOfComponents") != "3":
            raise RuntimeError(path + ": array %s has not 3 components"
                               % tag_attributes.get("Name", "?"))
        offset = start + int(tag_attributes["offset"])
        size = struct.calcsize(count_format)
        (byte_count,) = struct.unpack_from(count_format, data, offset)
        if offset + size + byte_count > len(data) or byte_count % 24:
            raise RuntimeError(path + ": array %s runs past the file"
                               % tag_attributes.get("Name", "?"))
        return struct.unpack_from("<%dd" % (byte_count // 8), data, offset + size)

    sections, points, displacement = [], None, None
    for closing, name, rest in re.findall(r"<(/?)(\w+)([^>]*)>", header):
        if closing:
            if sections and sections[-1] == name:
                sections.pop()
            continue
        if name == "DataArray":
            tag_attributes = dict(re.findall(r'(\w+)="([^"]*)"', rest))
            if sections and sections[-1] == "Points":
                points = array(tag_attributes)
            elif sections and sections[-1] == "PointData" and \
                    tag_attributes.get("Name") == "displacement":
                displacement = array(tag_attributes)
        if not rest.rstrip().endswith("/"):
            sections.append(name)
    if points is None or displacement is None:
        raise RuntimeError(path + ": no Points or no point data \"displacement\"")
    if len(points) != len(displacement):
        raise RuntimeError(path + ": %d points but %d displacements"
                           % (len(points) // 3, len(displacement) // 3))
    return [(points[k], points[k + 1], displacement[k], displacement[k + 1])
            for k in range(0, len(points), 3)]


def run_torlek_solver(solver, script_text, folder, method=None, timer=None, options=()):
    """Runs torlek_solver on the script in folder, with further command-line
    options if given; returns the path of its file.vtu."""
    with open(os.path.join(folder, "TORLEK.inp"), "w", newline="") as script:
        script.write(script_text)
    command = (timer or []) + [os.path.abspath(solver), "-i", "TORLEK.inp", "-o", "file.out"]
    if method:
        command += ["--method", method]
    command += list(options)
    try:
        run = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    except FileNotFoundError:
        raise RuntimeError("solver not found: " + solver) from None
    if run.returncode != 0:
        # The solver reports script errors in its listing.
        errors = [line.strip() for line in run.stdout.splitlines() if line.strip()]
        listing = os.path.join(folder, "file.out")
        if os.path.exists(listing):
            with open(listing, errors="replace") as out:
                errors += [line.strip() for line in out if "ERROR" in line]
        raise RuntimeError("%s failed (exit %d): %s" % (solver, run.returncode,
                                                        " | ".join(errors)[-500:]))
    return os.path.join(folder, "file.vtu")


# ---------------------------------------------------------------------------
# Comparison


def lattice_displacements(model, mesh, nodal):
    """Keys displacements by lattice position; nodal is a list of (x, y, ux, uy).
    Raises when a point is off the mesh's lattice or appears twice."""
    step_x, step_y = model.width / mesh.steps_x, model.height / mesh.steps_y
    keyed = {}
    for x, y, ux, uy in nodal:
        i, j = round((x - model.left) / step_x), round((y - model.bottom) / step_y)
        off = max(abs(x - model.left - i * step_x) / step_x,
                  abs(y - model.bottom - j * step_y) / step_y)
        if off > LATTICE_TOLERANCE or (i, j) in keyed:
            raise MeshMismatch("node (%.9g, %.9g) is not a node of the %d x %d mesh"
                               % (x, y, mesh.nx, mesh.ny))
        keyed[(i, j)] = (ux, uy)
    return keyed


def keyed_by_lattice(mesh, displacements):
    """Mesh displacements (node -> (ux, uy)) keyed by lattice position."""
    return {mesh.lattice[node]: value for node, value in displacements.items()}


def max_component(displacements):
    """The largest |component| of a node -> (ux, uy) mapping."""
    return max((max(abs(ux), abs(uy)) for ux, uy in displacements.values()), default=0.0)


def relative_difference(ours, reference):
    """(max |u_ours - u_ref| / max |u_ref|, worst key), over the same keys."""
    if set(ours) != set(reference):
        only_ours, only_reference = set(ours) - set(reference), set(reference) - set(ours)
        raise MeshMismatch("node sets differ: %d only in ours, %d only in the reference"
                           % (len(only_ours), len(only_reference)))
    largest = max(math.hypot(*value) for value in reference.values())
    worst_key, worst = None, -1.0
    for key, (ux, uy) in reference.items():
        difference = math.hypot(ours[key][0] - ux, ours[key][1] - uy)
        if difference > worst:
            worst_key, worst = key, difference
    if largest == 0:
        return (0.0 if worst == 0 else math.inf), worst_key
    return worst / largest, worst_key


def describe_peer(model):
    """Which CalculiX elements and material the peer uses, and why."""
    e, nu = plane_strain_equivalent(model.youngs_modulus, model.poisson_ratio)
    return PEER_ELEMENTS_NOTE.format(name=calculix_element(model), e=e, nu=nu)


def describe_model(model, mesh):
    """One line: element type, divisions, nodes, material and loads."""
    loads = ", ".join("P %g Pa on line %d" % (p, line) for line, p in model.pressures)
    return ("type %d, %d x %d elements, %d nodes, E %g Pa, nu %g, fixed line(s) %s, %s"
            % (model.element_type, mesh.nx, mesh.ny, len(mesh.points), model.youngs_modulus,
               model.poisson_ratio, ",".join(map(str, model.fixed_lines)), loads or "no load"))


def solve_ours(model, mesh, script_text, solver, method):
    """Our side: torlek_solver's displacements, from its file.vtu."""
    with tempfile.TemporaryDirectory(prefix="torlek_solver_") as folder:
        vtu = run_torlek_solver(solver, script_text, folder, method)
        return lattice_displacements(model, mesh, read_vtu_displacements(vtu))


# ---------------------------------------------------------------------------
# Command line


def command_compare(arguments):
    """compare: our displacements against the peer's; exit 0 when they agree."""
    with open(arguments.script, newline="") as script:
        script_text = script.read()
    model = parse_script(script_text)
    mesh = build_mesh(model)
    print("model: " + describe_model(model, mesh))
    print(describe_peer(model))
    ours = solve_ours(model, mesh, script_text, arguments.solver, arguments.method)
    reference = keyed_by_lattice(mesh, solve_with_calculix(model, mesh))
    difference, worst = relative_difference(ours, reference)
    largest = max(math.hypot(*value) for value in reference.values())
    i, j = worst
    x = model.left + model.width * i / mesh.steps_x
    y = model.bottom + model.height * j / mesh.steps_y
    print("ours: %s%s" % (arguments.solver,
                          " --method " + arguments.method if arguments.method else ""))
    print("max |u_ccx| = %.9g m" % largest)
    print("max relative difference = %.3e at node (%.9g, %.9g) (tolerance %g): %s"
          % (difference, x, y, arguments.tolerance,
             "agree" if difference <= arguments.tolerance else "DIFFER"))
    return 0 if difference <= arguments.tolerance else 1


def main(argv=None):
    """Parses the command line and runs one command; returns the exit status."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    compare = commands.add_parser("compare", help="torlek_solver against CalculiX")
    compare.add_argument("--solver", required=True, help="the torlek_solver binary")
    compare.add_argument("--method", choices=("direct", "multigrid"))
    compare.add_argument("--tolerance", type=float, default=AGREEMENT_TOLERANCE)
    compare.add_argument("script")
    compare.set_defaults(run=command_compare)
    arguments = parser.parse_args(argv)
    try:
        return arguments.run(arguments)
    except MeshMismatch as error:
        print("DIFFER: %s" % error)
        return 1
    except (OSError, ValueError, RuntimeError) as error:
        print("calculix_peer: %s" % error, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
