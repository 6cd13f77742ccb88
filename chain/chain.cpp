// The Python module romchain: the offline stage over the same libraries as
// rvereduce (meshes, the full-field solve, training, reduction, validation,
// comparison, stiffness) and load cases driven through a reduced model or a
// full-field cell, numpy arrays in and out. Each call does what the command
// of the same name does, with the folder named instead of the current one;
// the long ones run without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cell/fullfield.h"
#include "cell/gmshmesh.h"
#include "cell/mesh.h"
#include "cell/periodic.h"
#include "cell/randomcell.h"
#include "cell/solidmesh.h"
#include "laws/materials.h"
#include "mixed/loadcase.h"
#include "mixed/macropoint.h"
#include "mixed/mixed.h"
#include "mixed/paths.h"
#include "offline/compare.h"
#include "offline/fullpoint.h"
#include "offline/reduce.h"
#include "offline/stiffness.h"
#include "offline/validate.h"
#include "reduced/loader.h"
#include "rompoint/rompoint.hpp"
#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/vtiread.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace rom;
using namespace rom::rve;

namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// A mesh held by Python; the arrays are copies of its tables.
struct PyMesh {
    // Shared and const: copies of the handle refer to one mesh, and since nothing can change it
    // through this pointer, it can be read while the interpreter lock is released.
    std::shared_ptr<const Mesh> mesh;
};

// Dereferences without a test, so a PyMesh must hold a mesh; held() is what creates them here.
const Mesh& mesh_of(const PyMesh& m) { return *m.mesh; }

// Writes a shape as Python prints a tuple, with the trailing comma for one dimension: "(5,)" but
// "(5, 3)".
std::string shape_of(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

/// Rows of `n` columns from a (steps, n) array: a path of the cell's components.
std::vector<StateVec> path_of(const InArray& a, int n, const std::string& what) {
    // The number of dimensions is tested first, because shape(1) exists only for an array with at
    // least two.
    if (a.ndim() != 2 || a.shape(1) != n || a.shape(0) < 1)
        fail_input(what + ": expected an array of shape (steps, " + std::to_string(n) + ") with at least one step, not " +
                   shape_of(a));
    std::vector<StateVec> p;
    // InArray is C-contiguous, so the n components of a step lie side by side and one span from
    // the row's first entry covers them. numpy has already converted other types and layouts.
    for (py::ssize_t s = 0; s < a.shape(0); ++s) p.emplace_back(std::span<const double>(a.data(s, 0), std::size_t(n)));
    return p;
}

// path_of has checked that there are three columns before the steps are converted to the
// three-component form of StrainPath.
StrainPath path3_of(const InArray& a, const std::string& what) {
    const std::vector<StateVec> p = path_of(a, 3, what);
    return {p.begin(), p.end()};
}

// Each entry of v must have at least n components; they are read without a check here. An empty v
// gives an array of shape (0, n).
py::array_t<double> rows(const std::vector<StateVec>& v, int n) {
    py::array_t<double> out({static_cast<py::ssize_t>(v.size()), static_cast<py::ssize_t>(n)});
    for (std::size_t s = 0; s < v.size(); ++s)
        for (int c = 0; c < n; ++c) out.mutable_at(s, c) = v[s][static_cast<std::size_t>(c)];
    return out;
}

py::array_t<double> rows3(const std::vector<Vec3>& v) {
    py::array_t<double> out({static_cast<py::ssize_t>(v.size()), py::ssize_t{3}});
    for (std::size_t s = 0; s < v.size(); ++s)
        for (std::size_t c = 0; c < 3; ++c) out.mutable_at(s, c) = v[s][c];
    return out;
}

py::array_t<double> vec3(const Vec3& v) {
    py::array_t<double> out(3);
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

/// The laws of `materials` for nph phases: None the built-in ones, a file
/// name that file, a folder its materials.toml (the built-in laws without one).
std::vector<PhaseLaw> laws_of(const std::optional<fs::path>& materials, int nph) {
    // An empty list stands for the built-in laws, both here and for a folder without a materials
    // file. Callers assign it to the solver options as it is.
    if (!materials) return {};
    if (fs::is_directory(*materials)) {
        const FolderMaterials fm = folder_materials(*materials, nph);
        return fm.read ? fm.laws : std::vector<PhaseLaw>{};
    }
    // Reached by a path that does not exist as well, since it is no folder; read_materials then
    // has to deal with it.
    return read_materials(*materials, nph);
}

SolverOptions solver_options(int threads, double rtol, double atol, int max_iter) {
    SolverOptions o;
    if (threads < 1) fail_input("threads: expected at least 1");
    // Written as negated comparisons so that NaN is refused along with negative values. Zero is
    // allowed for either tolerance.
    if (!(rtol >= 0) || !(atol >= 0)) fail_input("rtol and atol must not be negative");
    if (max_iter < 0) fail_input("max_iter: expected at least 0 corrections");
    // Only these four fields are set. Callers add laws, phase count and path afterwards where they
    // need them; the rest keep their defaults.
    o.threads = threads, o.rtol = rtol, o.atol = atol, o.max_iter = max_iter;
    return o;
}

// ---------------------------------------------------------------- mesh

/// What `rvereduce mesh` builds from the same options (without the files).
Mesh build_mesh(std::optional<int> cells, std::optional<double> fraction, std::optional<double> radius,
                std::optional<int> inclusion_elements, std::optional<std::vector<double>> centre, int dim,
                std::optional<std::string> from_file, std::optional<std::vector<std::string>> phases,
                std::optional<int> inclusions, std::uint64_t seed, std::optional<double> spread,
                std::optional<double> gap, std::optional<double> size, std::optional<double> tolerance) {
    // The cell comes from one of three sources, tried in this order: a file, random inclusions,
    // then a single inclusion in a regular grid. Each branch refuses options that belong to
    // another before it builds anything.
    if (dim != 2 && dim != 3) fail_input("dim: expected 2 or 3");
    if (from_file) {
        if (cells || fraction || radius || inclusion_elements || centre || inclusions)
            fail_input("from_file: the file gives the cell; cells, fraction, radius, inclusion_elements, centre and "
                       "inclusions do not go with it");
        const std::string file = *from_file;
        // The extension is compared exactly, so only ".vti" in lower case is read as an image;
        // every other name goes to the gmsh reader.
        if (fs::path(file).extension() == ".vti") {
            if (phases) fail_input("phases names gmsh's physical groups; an image's phases are its ids");
            const vtk::Image im = vtk::read_image(file, "");
            Mesh mesh = image_mesh(im.cells, im.origin, im.spacing, im.values, file);
            // image_mesh sets nph to the largest id, so gaps in the ids show up here: an image
            // with ids 1 and 3 has nph = 3 and is refused for its empty phase 2.
            for (int p = 1; p <= mesh.nph; ++p)
                if (count_phase(mesh, p) == 0)
                    fail_input(file + ": phase " + std::to_string(p) + " has no voxel; every phase from 1 to " +
                               std::to_string(mesh.nph) + " needs voxels of its id in array \"" + im.array + "\"");
            check_solid_mesh(mesh);
            return mesh;
        }
        GmshInfo info;
        Mesh mesh = read_gmsh(file, phases.value_or(std::vector<std::string>{}), &info);
        for (int p = 1; p <= mesh.nph; ++p)
            if (count_phase(mesh, p) == 0) {
                // Phases count from 1 and the names from 0. A phase without a name is reported by
                // its number alone.
                const std::string& name = info.phase_names[static_cast<std::size_t>(p - 1)];
                fail_input(file + ": phase " + std::to_string(p) + (name.empty() ? "" : " (\"" + name + "\")") +
                           " has no element; every phase from 1 to " + std::to_string(mesh.nph) + " needs a physical " +
                           (mesh.kin.dim == 3 ? "volume" : "surface") + " group with elements");
            }
        // A 3-D gmsh mesh returns after the element check; the periodicity test below is made for
        // the 2-D ones only.
        if (mesh.kin.dim == 3) {
            check_solid_mesh(mesh);
            return mesh;
        }
        check_mesh(mesh);
        // Called for the error it throws; its result is not kept. The error is reworded because
        // the user gave a gmsh file, whose remedy lies in the geometry script and not in the node
        // table.
        try {
            find_periodicity(mesh);
        } catch (const Error& e) {
            std::string why = e.what();
            // Drops the location in front of the message: "nodes_micro.dat:7: node 7 at ..."
            // becomes "node 7 at ...". The shift of 2 skips the colon and the space. A message
            // without ": node " is kept whole.
            if (const std::size_t at = why.find(": node "); at != std::string::npos) why = why.substr(at + 2);
            fail_input(file + ": " + why +
                       "; in gmsh, make the opposite edges periodic before meshing (Periodic Curve{right} = {left} "
                       "Translate{lx, 0, 0}; and likewise top and bottom)");
        }
        return mesh;
    }
    // Tested after the file branch has returned, so phases given here can have no file to apply
    // to.
    if (phases) fail_input("phases needs from_file");
    if (inclusions) {
        if (inclusion_elements || radius || centre) fail_input("inclusion_elements, radius and centre do not go with inclusions");
        if (!fraction) fail_input("inclusions needs fraction");
        if (dim == 3) {
            if (size) fail_input("size and dim=3 with inclusions exclude each other");
            SphereLayout layout;
            layout.count = *inclusions, layout.fraction = *fraction, layout.seed = seed;
            // Options that were not given fall back to the defaults in SphereLayout, so those
            // defaults are stated in one place.
            layout.spread = spread.value_or(layout.spread), layout.gap = gap.value_or(layout.gap);
            layout.cells = cells.value_or(layout.cells);
            if (layout.cells < 1) fail_input("cells: expected a positive number of voxels per edge");
            // In 3-D the tolerance has no default: without one, any sphere fraction above zero is
            // accepted. The 2-D branch falls back to InclusionLayout's value.
            if (tolerance && !(*tolerance >= 0)) fail_input("tolerance: expected a tolerance of at least 0");
            const std::vector<Sphere> spheres = place_spheres(layout);
            Mesh mesh = voxelise_spheres(layout, spheres);
            // The voxels are of equal size, so the share of elements in phase 2 is also its volume
            // fraction. With 32 cells per edge, 6554 of 32768 voxels make about 0.2.
            const double share = static_cast<double>(count_phase(mesh, 2)) / mesh.numel;
            // Comes before the tolerance test, so that spheres slipping between the voxel centres
            // are reported as such, even when no tolerance was given.
            if (count_phase(mesh, 2) == 0)
                fail_input("cells " + std::to_string(layout.cells) + ": no voxel centre lies in a sphere; raise cells");
            if (tolerance && !(std::abs(share - layout.fraction) <= *tolerance))
                fail_input("cells " + std::to_string(layout.cells) + ": the voxels' sphere fraction " + shortest(share) +
                           " misses fraction " + shortest(layout.fraction) + " by more than tolerance " +
                           shortest(*tolerance) + "; raise cells");
            check_solid_mesh(mesh);
            // Run for its error alone; the mesh itself is returned unchanged.
            find_periodicity(mesh);
            return mesh;
        }
        if (cells) fail_input("cells and inclusions exclude each other in 2-D (size sets the elements)");
        InclusionLayout layout;
        layout.count = *inclusions, layout.fraction = *fraction, layout.seed = seed;
        layout.spread = spread.value_or(layout.spread), layout.gap = gap.value_or(layout.gap);
        layout.size = size.value_or(layout.size);
        layout.tolerance = tolerance.value_or(layout.tolerance);
        if (!(layout.tolerance >= 0)) fail_input("tolerance: expected a tolerance of at least 0");
        // Placement runs first, as the argument of the meshing call, so a layout that cannot be
        // placed is reported before gmsh is given any geometry.
        return mesh_inclusions(layout, place_inclusions(layout));
    }
    // The seed has a plain default and no "not given" state, so an explicit seed=1 cannot be told
    // from the default and passes.
    if (spread || gap || size || tolerance || seed != 1) fail_input("seed, spread, gap, size and tolerance need inclusions");
    // Each of the three fixes the size of the inclusion by itself, so at most one may be given.
    // None at all is fine and leads to the default fraction below.
    if ((radius ? 1 : 0) + (fraction ? 1 : 0) + (inclusion_elements ? 1 : 0) > 1)
        fail_input("radius, fraction and inclusion_elements exclude each other");
    CellLayout layout = dim == 3 ? default_layout_3d() : CellLayout{};
    layout.n = cells.value_or(layout.n);
    if (layout.n < 1) fail_input("cells: expected a positive number of elements per edge");
    // Moves a coordinate into the unit cell by whole periods: 1.25 becomes 0.25 and -0.25 becomes
    // 0.75. Values already in [0, 1] are kept, so 1 stays 1 and does not turn into 0.
    const auto wrapped = [](double v) { return v >= 0 && v <= 1 ? v : v - std::floor(v); };
    if (centre) {
        // The length must be checked before the entries are read, since a centre with two numbers
        // has no third one for a 3-D cell.
        if (static_cast<int>(centre->size()) != dim) fail_input("centre: expected " + std::to_string(dim) + " coordinates");
        layout.cx = wrapped((*centre)[0]), layout.cy = wrapped((*centre)[1]);
        if (dim == 3) layout.cz = wrapped((*centre)[2]);
    }
    // Taken as a double so that the element count of a fine 3-D grid does not overflow an int.
    double total = static_cast<double>(layout.n) * layout.n;
    if (dim == 3) total *= layout.n;
    if (radius) {
        if (*radius < 0) fail_input("radius: expected a radius of at least 0");
        layout.radius = *radius;
    } else if (inclusion_elements) {
        layout.radius = radius_for_count(layout, *inclusion_elements, true);
    } else {
        const double f = fraction.value_or(622.0 / 3136.0);
        if (!(f >= 0 && f <= 1)) fail_input("fraction: expected a fraction between 0 and 1");
        // The fraction becomes a whole number of elements before a radius is sought: 0.2 of a 10 x
        // 10 grid asks for 20. Keeping f within 0 and 1 keeps that number between 0 and the total.
        layout.radius = radius_for_count(layout, static_cast<int>(std::lround(f * total)), false);
    }
    return make_unit_cell(layout);
}

// Builds a new array at each access. Changing it in Python leaves the mesh as it was, and code
// that needs the nodes often should keep the array.
py::array_t<double> mesh_nodes(const PyMesh& pm) {
    const Mesh& m = mesh_of(pm);
    const int dim = m.kin.dim;
    py::array_t<double> a({static_cast<py::ssize_t>(m.numnp), static_cast<py::ssize_t>(dim)});
    for (std::int32_t n = 1; n <= m.numnp; ++n)
        for (int d = 1; d <= dim; ++d) a.mutable_at(n - 1, d - 1) = m.xx(d, n);
    return a;
}

// The rows count from 0 but the entries keep their numbering from 1, so the coordinates of an
// element in Python are nodes[elements[e] - 1].
py::array_t<std::int32_t> mesh_elements(const PyMesh& pm) {
    const Mesh& m = mesh_of(pm);
    const int nen = m.kin.nen;
    py::array_t<std::int32_t> a({static_cast<py::ssize_t>(m.numel), static_cast<py::ssize_t>(nen)});
    for (std::int32_t e = 1; e <= m.numel; ++e)
        for (int k = 1; k <= nen; ++k) a.mutable_at(e - 1, k - 1) = m.els(k, e);
    return a;
}

py::array_t<std::int32_t> mesh_phases(const PyMesh& pm) {
    const Mesh& m = mesh_of(pm);
    py::array_t<std::int32_t> a(m.numel);
    for (std::int32_t e = 1; e <= m.numel; ++e) a.mutable_at(e - 1) = m.mat(e);
    return a;
}

void write_mesh_to(const Mesh& m, const fs::path& folder) {
    std::error_code ec;
    // The form with an error code does not throw on failure, so the cause can be reported as an
    // input error with the folder's name. A folder that already exists is no error.
    fs::create_directories(folder, ec);
    if (ec) fail_input(folder.string() + ": cannot create the folder: " + ec.message());
    write_mesh(m, folder);
}

/// A folder or file name of Python: a str or an os.PathLike (none for anything else).
std::optional<fs::path> as_path(const py::handle& h) {
    // Returns nothing instead of throwing, so that callers can use it as a test and go on to the
    // next type they accept.
    if (py::isinstance<py::str>(h) || py::hasattr(h, "__fspath__")) return h.cast<fs::path>();
    return std::nullopt;
}

/// A mesh of the caller's arrays: nodes (numnp, dim), elements (numel, nen)
/// of 1-based node numbers, phases (numel,) from 1; checked as a mesh read
/// from its files is (in 3-D the element kind by nen: 8 hexahedra, 4 or 10
/// tetrahedra).
Mesh mesh_of_arrays(const InArray& nodes, const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& elements,
                    const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& phases) {
    // The shapes are settled before the loops below, which take dim, nen and the length of phases
    // from them. Each test looks at the number of dimensions before it asks for a particular one.
    if (nodes.ndim() != 2 || (nodes.shape(1) != 2 && nodes.shape(1) != 3) || nodes.shape(0) < 1)
        fail_input("Mesh: nodes must have shape (numnp, 2) or (numnp, 3), not " + shape_of(nodes));
    if (elements.ndim() != 2 || elements.shape(0) < 1)
        fail_input("Mesh: elements must have shape (numel, nodes per element), not " + shape_of(elements));
    if (phases.ndim() != 1 || phases.shape(0) != elements.shape(0))
        fail_input("Mesh: phases must have shape (" + std::to_string(elements.shape(0)) + ",), not " + shape_of(phases));
    const int dim = static_cast<int>(nodes.shape(1)), nen = static_cast<int>(elements.shape(1));
    Mesh m;
    m.kin = Kinematics::of(dim, nen);
    m.numnp = static_cast<std::int32_t>(nodes.shape(0));
    m.numel = static_cast<std::int32_t>(elements.shape(0));
    m.xx = Table<double>(dim, m.numnp);
    for (std::int32_t n = 1; n <= m.numnp; ++n)
        for (int d = 1; d <= dim; ++d) m.xx(d, n) = nodes.at(n - 1, d - 1);
    m.els = Table<std::int32_t>(nen, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    m.nph = 1;
    for (std::int32_t e = 1; e <= m.numel; ++e) {
        for (int k = 1; k <= nen; ++k) {
            const std::int32_t node = elements.at(e - 1, k - 1);
            // Checked here, ahead of the mesh checks, because node numbers serve as table indices
            // from then on. An array numbered from 0 is usually caught by its node 0, hence the
            // hint in the message.
            if (node < 1 || node > m.numnp)
                fail_input("Mesh: element " + std::to_string(e) + " names node " + std::to_string(node) +
                           ", not one of 1 to " + std::to_string(m.numnp) + " (node numbers are 1-based)");
            m.els(k, e) = node;
        }
        m.mat(e) = phases.at(e - 1);
        // nph is the largest phase found and at least 1. A phase below 1 does not change it and is
        // left to the mesh check that follows.
        m.nph = std::max(m.nph, m.mat(e));
    }
    if (dim == 3) check_solid_mesh(m);
    else check_mesh(m);
    return m;
}

// Takes the mesh by value and moves it into shared, const storage, so no copy of the tables is
// made when the caller passes a temporary.
PyMesh held(Mesh m) { return PyMesh{std::make_shared<const Mesh>(std::move(m))}; }

// ---------------------------------------------------------------- solve

py::dict solve(const PyMesh& pm, std::optional<InArray> path, std::optional<fs::path> materials, int threads,
               double rtol, double atol, int max_iter, int nph) {
    const Mesh& mesh = mesh_of(pm);
    const int n = mesh.kin.ncomp;
    std::vector<StateVec> p;
    // The number of components comes from the mesh, and a given path must have that many columns.
    // Without a path, three components select the plane driver path and any other number the
    // six-component one.
    if (path) {
        p = path_of(*path, n, "path");
    } else if (n == 3) {
        for (const Vec3& e : driver_path()) p.emplace_back(e);
    } else {
        for (const auto& e : driver_path6(driver_direction6)) p.emplace_back(std::span<const double>(e));
    }
    SolverOptions opts = solver_options(threads, rtol, atol, max_iter);
    if (nph < 0) fail_input("nph: expected a phase number of at least 1");
    opts.nph = nph;
    opts.path = "romchain.solve";
    // The laws must cover the phases actually solved for: a positive nph replaces the count of the
    // mesh, and 0 leaves the count to the mesh.
    opts.laws = laws_of(materials, nph > 0 ? nph : mesh.nph);
    std::vector<StateVec> eps, sig;
    long corrections = 0;
    {
        // From here to the end of the block no Python object may be touched. The path has been
        // copied into p and the results go into C++ vectors; the arrays are made once the lock is
        // held again.
        py::gil_scoped_release unlocked;
        FullField ff(mesh, opts);
        // One FullField serves the whole path, so the steps must run in order: each continues from
        // the state the one before left. The solver counts steps from 1.
        for (std::size_t k = 0; k < p.size(); ++k) {
            const StepResult r = ff.solve_step(p[k], static_cast<int>(k + 1), Console());
            eps.push_back(r.eps), sig.push_back(r.sig);
            corrections += r.corrections;
        }
    }
    py::dict out;
    out["strains"] = rows(eps, n);
    out["stresses"] = rows(sig, n);
    out["corrections"] = corrections;
    return out;
}

// ---------------------------------------------------------------- train

/// The folder to train in: that of `source`, or `folder` with the mesh written there.
fs::path training_folder(const py::object& source, const std::optional<fs::path>& folder) {
    if (py::isinstance<PyMesh>(source)) {
        if (!folder) fail_input("train: a mesh needs folder=, where its files and the training files go");
        const Mesh& mesh = mesh_of(source.cast<const PyMesh&>());
        require_plane_strain(mesh.kin, "romchain.train");  // before its files are written
        write_mesh_to(mesh, *folder);
        return *folder;
    }
    const std::optional<fs::path> given = as_path(source);
    if (!given) fail_input("train: expected a folder or a romchain.Mesh");
    const fs::path dir = *given;
    // Naming the same folder twice is accepted; only a different folder= contradicts the source.
    if (folder && *folder != dir) fail_input("train: folder= goes with a mesh, not with a folder");
    // A folder given as the source must exist already, whereas the one given with a mesh is
    // created by write_mesh_to.
    if (!fs::is_directory(dir)) fail_input("train: no folder \"" + dir.string() + "\"");
    return dir;
}

py::dict train_py(const py::object& source, std::optional<fs::path> folder, int steps, double amplitude,
                  std::optional<std::vector<std::vector<double>>> directions, std::optional<py::list> paths, int jobs,
                  int threads, double rtol, double atol, int max_iter) {
    const fs::path dir = training_folder(source, folder);
    if (steps < 1) fail_input("steps: expected a positive number of steps");
    if (jobs < 1) fail_input("jobs: expected at least 1");
    SolverOptions opts = solver_options(threads, rtol, atol, max_iter);
    std::vector<TrainingPath> tp;
    std::string directions_given, paths_given;
    if (directions)
        for (const auto& d : *directions) {
            // Must come before d[0] to d[2] are read. The amplitude and number of steps are shared
            // by all directions; a path given as an array brings its own.
            if (d.size() != 3) fail_input("directions: expected three components per direction");
            const std::string name = shortest(d[0]) + "," + shortest(d[1]) + "," + shortest(d[2]);
            tp.push_back({"direction " + name, driver_path({d[0], d[1], d[2]}, amplitude, steps)});
            directions_given += " --direction " + name;
        }
    if (paths) {
        int k = 0;
        for (const py::handle h : *paths) {
            // The name carries the position in the caller's list, "paths[0]" for the first, and is
            // used for a shape error, for the returned names and for the record of options.
            const std::string name = "paths[" + std::to_string(k++) + "]";
            tp.push_back({name, path3_of(h.cast<InArray>(), name)});
            paths_given += " --path " + name;
        }
    }
    // The default set is used only when neither directions nor paths gave anything. An empty list
    // therefore counts as not given.
    if (tp.empty()) tp = default_training(steps, amplitude);
    // The options the records were made with, as rvereduce states them: in
    // name order, those that differ from the defaults.
    const SolverOptions defaults;
    // With steps=40 and threads=2 the record reads "train --steps 40 --threads 2"; with nothing
    // changed it is just "train". jobs is not part of it.
    std::string given;
    if (amplitude != 1.0) given += " --amplitude " + shortest(amplitude);
    if (atol != defaults.atol) given += " --atol " + shortest(atol);
    given += directions_given;
    if (max_iter != defaults.max_iter) given += " --max-iter " + std::to_string(max_iter);
    given += paths_given;
    if (rtol != defaults.rtol) given += " --rtol " + shortest(rtol);
    // The literals 80 here, 1.0 for the amplitude and 1 for the threads repeat the defaults in the
    // module definition below. Changing a default there without changing it here would leave a
    // wrong record.
    if (steps != 80) given += " --steps " + std::to_string(steps);
    if (threads != 1) given += " --threads " + std::to_string(threads);
    // Read back from the folder even when the caller passed a Mesh, so training starts from the
    // same files that reduce_py reads later.
    const Mesh mesh = read_mesh(dir);
    // Repeated for the case of a folder as the source, which training_folder accepts without
    // looking at its mesh.
    require_plane_strain(mesh.kin, "romchain.train");
    const FolderMaterials fm = folder_materials(dir, mesh.nph);
    if (fm.read) opts.laws = fm.laws;
    TrainSummary sum;
    {
        py::gil_scoped_release unlocked;
        sum = train(mesh, tp, opts, dir / "snapshots_train.bin", dir / "stresses_train.bin", nullptr, Console(),
                    static_cast<unsigned>(jobs), "train" + given);
        // Written after train has returned, so a training run that throws does not reach the
        // record of its laws.
        write_record(dir, train_materials_file, fm);
    }
    py::list names;
    for (const TrainingPath& t : tp) names.append(t.name);
    py::dict out;
    out["folder"] = dir.string();
    out["paths"] = names;
    out["steps"] = sum.steps;
    out["corrections"] = sum.corrections;
    return out;
}

// ---------------------------------------------------------------- reduce and validate

py::dict validation_dict(const Validation& v) {
    py::list paths;
    for (const PathError& p : v.paths) {
        py::dict d;
        d["name"] = p.name;
        d["steps"] = p.steps;
        d["reference"] = p.reference;
        d["largest"] = vec3(p.largest);
        d["rms"] = vec3(p.rms);
        paths.append(d);
    }
    py::dict out;
    out["paths"] = paths;
    out["largest"] = v.largest;
    out["stiffness_error"] = v.stiffness_error;
    out["weight_sums"] = v.weight_sums;
    out["integration_error"] = v.integration_error;
    out["full_seconds"] = v.full_seconds;
    out["reduced_seconds"] = v.reduced_seconds;
    return out;
}

ValidationOptions validation_options(int paths, unsigned long seed, int steps, int cycles, int threads) {
    ValidationOptions vo;
    // Passes the default tolerances of ValidationOptions back through solver_options, which
    // changes nothing but the thread count and applies its check to it.
    vo.solver = solver_options(threads, vo.solver.rtol, vo.solver.atol, vo.solver.max_iter);
    if (paths < 0) fail_input("paths: expected at least 0 random paths");
    if (steps < 4) fail_input("steps: expected at least 4 steps");
    if (cycles < 0) fail_input("cycles: expected at least 0 cycles");
    vo.random_paths = paths, vo.seed = seed, vo.steps = steps, vo.cycles = cycles;
    return vo;
}

/// rvereduce validate: the model of `dir` against the full field, accuracy.toml written.
Validation validate_dir(const fs::path& dir, const ModelSettings& ms, const ValidationOptions& vo) {
    // The trained range comes from the training snapshots, so validation needs that file in the
    // folder besides the model. Both callers run this function without the interpreter lock, so it
    // must stay free of Python objects.
    const TrainedRange range = trained_range(read_snapshots(dir / "snapshots_train.bin"));
    const Validation v = validate_model(dir, range, vo, nullptr);
    write_accuracy(dir, v, range, ms, vo);
    return v;
}

py::dict reduce_py(const fs::path& folder, int modes, std::vector<int> points, bool elastic_modes, double tol,
                   const std::string& cubature, bool validate, int paths, unsigned long seed, int steps, int cycles,
                   int threads) {
    const fs::path dir = folder;
    if (!fs::is_directory(dir)) fail_input("reduce: no folder \"" + folder.string() + "\"");
    if (modes < 1) fail_input("modes: expected at least 1 mode");
    if (elastic_modes && modes < 3) fail_input("elastic_modes needs at least 3 modes");
    const Mesh mesh = read_mesh(dir);
    require_plane_strain(mesh.kin, "romchain.reduce");
    // The counts are matched with the mesh by position, entry p - 1 for phase p, so the mesh has
    // to be read first.
    if (static_cast<int>(points.size()) != mesh.nph)
        fail_input("points: expected " + std::to_string(mesh.nph) + " counts (one per phase of elements_micro.dat), found " +
                   std::to_string(points.size()));
    for (const int m : points)
        if (m < 1) fail_input("points: expected at least 1 sample point per phase");
    // Looks up the laws under the name train_py recorded them with, tying the reduction to the
    // laws of its snapshots.
    const FolderMaterials fm = folder_materials(dir, mesh.nph, train_materials_file);
    ReduceOptions ro;
    if (fm.read) ro.laws = fm.laws;
    ro.modes = modes, ro.points = points, ro.elastic_modes = elastic_modes, ro.tol = tol;
    // Exact is set explicitly, while greedy leaves the default of ReduceOptions in place. Any
    // other word is refused and does not fall back to the default.
    if (cubature == "exact") ro.cubature = CubatureMethod::exact;
    else if (cubature != "greedy") fail_input("cubature: expected greedy or exact, found \"" + cubature + "\"");
    ro.snapshots = dir / "snapshots_train.bin";
    ro.stresses = dir / "stresses_train.bin";
    // The validation options are checked before the reduction starts, so a bad one does not
    // surface after the long part has run. Without validate they are not looked at.
    const std::optional<ValidationOptions> vo =
        validate ? std::optional(validation_options(paths, seed, steps, cycles, threads)) : std::nullopt;
    std::ostringstream report;
    ReducedModel model;
    std::optional<Validation> v;
    {
        py::gil_scoped_release unlocked;
        model = reduce_model(mesh, ro, Console(report), nullptr);
        // The order matters: validate_dir reads the model from the folder, so the model files and
        // the record of its laws have to be there before it runs.
        write_loadable_model(model, dir);
        write_record(dir, model_materials_file, fm);
        if (vo) {
            ModelSettings ms{modes, points, cubature, tol, elastic_modes, {}};
            // One training error per phase, in the order of the rules. The settings go into the
            // accuracy file next to the measured errors.
            for (const Cubature& c : model.rules) ms.training_error.push_back(c.error);
            v = validate_dir(dir, ms, *vo);
        }
    }
    py::list phases;
    for (std::size_t p = 0; p < model.rules.size(); ++p) {
        const Cubature& c = model.rules[p];
        py::dict d;
        py::array_t<std::int32_t> pts(static_cast<py::ssize_t>(c.points.size()));
        // The rules count Gauss points from 0 and Python is given numbers from 1, so point 0 is
        // returned as 1.
        for (std::size_t i = 0; i < c.points.size(); ++i) pts.mutable_at(i) = c.points[i] + 1;
        d["points"] = pts;
        // Without an owner argument the array copies the weights, so it stays valid after the
        // model is gone.
        d["weights"] = py::array_t<double>(static_cast<py::ssize_t>(c.weights.size()), c.weights.data());
        d["error"] = c.error;
        d["fraction"] = model.vf[p];
        phases.append(d);
    }
    py::dict out;
    out["folder"] = dir.string();
    out["title"] = model.title;
    out["modes"] = static_cast<int>(model.psi.cols());
    out["phases"] = phases;
    out["report"] = report.str();
    // The key is missing, not None, when no validation was asked for.
    if (v) out["validation"] = validation_dict(*v);
    return out;
}

py::dict validate_py(const fs::path& folder, int paths, unsigned long seed, int steps, int cycles, int threads) {
    const ValidationOptions vo = validation_options(paths, seed, steps, cycles, threads);
    if (!fs::is_directory(folder)) fail_input("validate: no folder \"" + folder.string() + "\"");
    Validation v;
    {
        py::gil_scoped_release unlocked;
        microstrctrvs m;
        // The model is loaded here to supply the settings that go into the accuracy file. The ones
        // not filled in below keep the defaults of ModelSettings.
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), folder);
        ModelSettings ms;
        ms.modes = m.nn;
        for (int p = 1; p <= m.nph; ++p) ms.points.push_back(m.phase(p).M);
        v = validate_dir(folder, ms, vo);
    }
    return validation_dict(v);
}

// ---------------------------------------------------------------- load cases

/// A TOML value of a Python scalar, as the load-case reader takes it.
std::string toml_value(const py::handle& h, const std::string& key) {
    // Must be tested before the integers: in Python a bool is also an int, so True would otherwise
    // be written as 1.
    if (py::isinstance<py::bool_>(h)) return h.cast<bool>() ? "true" : "false";
    if (py::isinstance<py::int_>(h)) return std::to_string(h.cast<long long>());
    if (py::isinstance<py::float_>(h)) {
        const double x = h.cast<double>();
        // Infinity and NaN are refused here, so that the report names the key that holds them.
        if (!std::isfinite(x)) fail_input("load case: " + key + " is not a finite number");
        std::string t = shortest(x);
        // A whole number needs a decimal point to remain a float in TOML: "2" becomes "2.0". Text
        // with a point or an exponent is already one.
        if (t.find_first_of(".eE") == std::string::npos) t += ".0";
        return t;
    }
    if (py::isinstance<py::str>(h)) {
        std::string s = "\"";
        for (const char c : h.cast<std::string>()) {
            // A quote or backslash would end or alter the TOML string, so each gets a backslash in
            // front: a"b is written as a\"b.
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        return s + "\"";
    }
    if (py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h)) {
        std::string s = "[";
        bool first = true;
        // Each entry goes through this same function, so nested lists work and an error inside one
        // names the outer key.
        for (const py::handle x : h) s += (first ? "" : ", ") + toml_value(x, key), first = false;
        return s + "]";
    }
    fail_input("load case: " + key + " must be a number, a text, a flag or a list of them");
}

/// The load case of a file name or of a dict of the file's keys ("block" a
/// list of dicts), written as TOML beside nothing else and read by the same reader.
LoadCase load_case_of(const py::object& c) {
    if (!py::isinstance<py::dict>(c)) {
        const std::optional<fs::path> file = as_path(c);
        if (!file) fail_input("load case: expected a file name or a dict");
        return read_load_case(*file);
    }
    // Kept apart because in TOML a key after a [[block]] header belongs to that block. A dict that
    // lists "block" first would otherwise lose its later top-level keys to the last block.
    std::string top, blocks;
    for (const auto& [k, v] : c.cast<py::dict>()) {
        const std::string key = py::str(k);
        if (key == "block") {
            for (const py::handle b : v) {
                if (!py::isinstance<py::dict>(b)) fail_input("load case: each block must be a dict");
                blocks += "\n[[block]]\n";
                for (const auto& [bk, bv] : b.cast<py::dict>()) {
                    const std::string name = py::str(bk);
                    blocks += name + " = " + toml_value(bv, "block." + name) + "\n";
                }
            }
        } else {
            top += key + " = " + toml_value(v, key) + "\n";
        }
    }
    static int written = 0;  // under the interpreter lock
    // The process id separates running interpreters and the counter separates calls within one,
    // for example romchain-4711-3.toml.
    const fs::path tmp = fs::temp_directory_path() /
                         ("romchain-" + std::to_string(::getpid()) + "-" + std::to_string(++written) + ".toml");
    {
        // Closed before the reader opens the same file, so that everything written has reached it.
        OutFile f(tmp);
        f.write(top + blocks);
        f.close();
    }
    // Deletes the temporary file on every way out of the function from here on, by return or by
    // exception. The error code keeps the destructor from throwing while another exception is
    // under way.
    struct Removal {
        fs::path p;
        ~Removal() {
            std::error_code e;
            fs::remove(p, e);
        }
    } removal{tmp};
    // The reports name the dict, not the file it went through.
    try {
        LoadCase lc = read_load_case(tmp);
        lc.file = "the load case given";
        return lc;
    } catch (const Error& e) {
        std::string m = e.what();
        // Replaces every occurrence of the path. The loop ends because the replacement text does
        // not contain the path.
        for (std::size_t at; (at = m.find(tmp.string())) != std::string::npos;)
            m.replace(at, tmp.string().size(), "the load case given");
        // A new error with the same kind, because the kind decides which Python exception the
        // caller sees.
        throw Error(e.kind(), m);
    }
}

// Turns the list of increments into one array per quantity; row i of each belongs to increment i.
// With no increments the arrays have length 0.
py::dict increments_dict(const std::vector<Increment>& incs) {
    const auto n = static_cast<py::ssize_t>(incs.size());
    py::array_t<double> eps({n, py::ssize_t{3}}), sig({n, py::ssize_t{3}}), time(n), residual(n);
    py::array_t<std::int32_t> block(n), newton(n), inner(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        const Increment& inc = incs[static_cast<std::size_t>(i)];
        for (py::ssize_t c = 0; c < 3; ++c) eps.mutable_at(i, c) = inc.eps[c], sig.mutable_at(i, c) = inc.sig[c];
        time.mutable_at(i) = inc.time, residual.mutable_at(i) = inc.residual;
        block.mutable_at(i) = inc.block, newton.mutable_at(i) = inc.newton, inner.mutable_at(i) = inc.inner;
    }
    py::dict out;
    out["strains"] = eps;
    out["stresses"] = sig;
    out["time"] = time;
    out["block"] = block;
    out["newton"] = newton;
    out["iterations"] = inner;
    out["residual"] = residual;
    return out;
}

py::dict run_load_case_py(const py::object& point, const py::object& c, std::optional<fs::path> materials,
                          int threads) {
    const LoadCase lc = load_case_of(c);
    std::vector<Increment> incs;
    // Called from the driver while the lock is released, so it may only append to the C++ vector.
    // The increments are copied, which lets them outlive the driver's own.
    const auto keep = [&](const Increment& inc) { incs.push_back(inc); };
    // The types are tried in turn: a mesh, then a path, then a loaded model. Only the mesh takes
    // materials, since the other two bring their own laws.
    if (py::isinstance<PyMesh>(point)) {
        const Mesh& mesh = mesh_of(point.cast<const PyMesh&>());
        require_plane_strain(mesh.kin, "a load case of the cell");
        SolverOptions opts = solver_options(threads, 1e-6, 1e-9, 25);
        opts.laws = laws_of(materials, mesh.nph);
        // Declared before the solver, so it is destroyed after it: the lock is taken back only
        // once the full field has been torn down.
        py::gil_scoped_release unlocked;
        FullField ff(mesh, opts);
        FullFieldPoint p(ff);
        rom::run_load_case(lc, p, Console(), keep);
    } else if (const std::optional<fs::path> folder = as_path(point)) {
        if (materials) fail_input("materials: a model's folder gives its own");
        const fs::path dir = *folder;
        py::gil_scoped_release unlocked;
        microstrctrvs m;
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), dir);
        // Works on the loaded model, so it must follow setmicrostrctrvs and come before the point
        // is driven.
        use_folder_materials(m, dir, nullptr);
        ReducedPoint p(m);
        rom::run_load_case(lc, p, Console(), keep);
    } else {
        // A wrong type raises Python's TypeError, unlike bad values, which arrive as InputError.
        if (!py::isinstance<rompoint::Model>(point))
            throw py::type_error("run_load_case: expected a rompoint.Model, a model folder or a romchain.Mesh");
        if (materials) fail_input("materials: a model gives its own");
        // A rompoint.Model: the micro model it loaded, driven as rompoint --load drives it.
        const rompoint::Model& model = point.cast<const rompoint::Model&>();
        // The reference to the model was taken from the Python object while the lock was held;
        // from here on only C++ code uses it.
        py::gil_scoped_release unlocked;
        ReducedPoint p(model.micro());
        rom::run_load_case(lc, p, Console(), keep);
    }
    return increments_dict(incs);
}

// ---------------------------------------------------------------- compare and stiffness

py::dict compare_py(const fs::path& folder, std::optional<InArray> path, std::optional<py::object> load,
                    int threads, double min_reduced_seconds) {
    if (path && load) fail_input("compare: path and load exclude each other");
    StrainPath p;
    std::optional<LoadCase> lc;
    // A load case has priority, then a strain path, then the driver's own path. The first two
    // together were refused above.
    if (load) lc = load_case_of(*load);
    else if (path) p = path3_of(*path, "path");
    else p = driver_path();
    SolverOptions opts = solver_options(threads, 1e-6, 1e-9, 25);
    opts.path = "romchain.compare";
    Comparison c;
    {
        py::gil_scoped_release unlocked;
        // As rvereduce compare: the reduced model first, then the full field
        // of its mesh with the same phases and laws.
        microstrctrvs m;
        // Only input errors get the folder's name in front. An error of another kind is passed on
        // unchanged, so its kind and text reach Python as they were.
        try {
            setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), folder);
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::Input) throw;
            fail_input(folder.string() + ": " + e.what());
        }
        use_folder_materials(m, folder, nullptr);
        const Mesh mesh = read_mesh(folder);
        opts.nph = m.nph;
        opts.laws = m.laws;
        FullField ff(mesh, opts);
        c = lc ? compare_models_load(m, ff, *lc, Console(), nullptr, min_reduced_seconds)
               : compare_models(m, ff, p, nullptr, min_reduced_seconds);
    }
    py::dict out;
    out["strains"] = rows3(c.eps);
    out["reduced"] = rows3(c.reduced);
    out["full"] = rows3(c.full);
    out["reference"] = c.reference;
    out["largest"] = vec3(c.largest);
    out["rms"] = vec3(c.rms);
    out["reduced_seconds"] = c.reduced_seconds;
    out["full_seconds"] = c.full_seconds;
    // Under a prescribed path both models receive the same strains, so one array is enough. Under
    // a load case each may find its own, and the reduced model's strains and their deviation are
    // added.
    if (lc) {
        out["reduced_strains"] = rows3(c.reduced_eps);
        out["strain_largest"] = vec3(c.strain_largest);
    }
    return out;
}

py::array_t<double> stiffness_array(const Stiffness& s) {
    py::array_t<double> a({static_cast<py::ssize_t>(s.n), static_cast<py::ssize_t>(s.n)});
    // Fills the array in its C order, so s.c must hold exactly n * n values, row by row; more
    // would run past the end of the array.
    std::copy(s.c.begin(), s.c.end(), a.mutable_data());
    return a;
}

py::array_t<double> stiffness_py(const py::object& source, std::optional<fs::path> materials, int threads) {
    Stiffness s;
    if (py::isinstance<PyMesh>(source)) {
        const Mesh& mesh = mesh_of(source.cast<const PyMesh&>());
        SolverOptions opts = solver_options(threads, 1e-6, 1e-9, 25);
        opts.laws = laws_of(materials, mesh.nph);
        py::gil_scoped_release unlocked;
        s = cell_stiffness(mesh, opts);
    } else if (const std::optional<fs::path> folder = as_path(source)) {
        if (materials) fail_input("materials: a model's folder gives its own");
        const fs::path dir = *folder;
        // Checked while the lock is still held and before anything is loaded, so a mistyped name
        // gives a plain message.
        if (!fs::is_directory(dir)) fail_input("stiffness: no folder \"" + dir.string() + "\"");
        py::gil_scoped_release unlocked;
        s = model_stiffness(dir);
    } else {
        if (!py::isinstance<rompoint::Model>(source))
            throw py::type_error("stiffness: expected a romchain.Mesh, a model folder or a rompoint.Model");
        if (materials) fail_input("materials: a model gives its own");
        const rompoint::Model& model = source.cast<const rompoint::Model&>();
        py::gil_scoped_release unlocked;
        // model_stiffness of a loaded model: the point's tangent at zero strain.
        ReducedPoint point(model.micro());
        Strain3 sig{};
        Tangent3 ctan{};
        // Both the stress and the tangent are filled in, but only the tangent is used. With three
        // components it is nine numbers, which are converted from the Mandel to the Voigt form
        // below.
        point.evaluate({0.0, 0.0, 0.0}, sig, ctan);
        s = voigt_of_mandel(std::vector<double>(ctan.begin(), ctan.end()), 3);
    }
    return stiffness_array(s);
}

}  // namespace

PYBIND11_MODULE(romchain, mod) {
    mod.doc() = "The offline stage of the reduced-order material point from Python: meshes, the full-field solve, "
                "training, reduction, validation, comparison, stiffness and load cases, over rvereduce's libraries.";
    mod.attr("__version__") = rompoint::version();
    // rompoint.Model is the type run_load_case and stiffness take.
    py::module_::import("rompoint");

    // Static because the translator below captures nothing and may run at any later time; the
    // exception types must outlive this function. Since they derive from ValueError and
    // RuntimeError, callers can catch those as well.
    static py::exception<Error> input_error(mod, "InputError", PyExc_ValueError);
    static py::exception<Error> stopped(mod, "ComputationStopped", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Rethrown so that its type can be caught. An exception other than Error leaves this
            // function again, and pybind11 passes it to the next translator.
            if (p) std::rethrow_exception(p);
        } catch (const Error& e) {
            // Only the kind Stop becomes ComputationStopped; every other kind is raised as
            // InputError.
            if (e.kind() == ErrorKind::Stop) stopped(e.what());
            else input_error(e.what());
        }
    });

    // Properties and methods only read the mesh, and none can replace it. The constructor runs the
    // full checks, so a bad array fails there and not in a later solve.
    py::class_<PyMesh>(mod, "Mesh",
                       "A unit cell's mesh: nodes (numnp, dim), elements (numel, nen) of 1-based node numbers as "
                       "elements_micro.dat holds them, phases (numel,) from 1.")
        .def(py::init([](const InArray& nodes, const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& elements,
                         const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& phases) {
                 return held(mesh_of_arrays(nodes, elements, phases));
             }),
             py::arg("nodes"), py::arg("elements"), py::arg("phases"),
             "A mesh of your own arrays (elements of 1-based node numbers), checked as rvereduce checks a mesh it reads.")
        .def_property_readonly("dim", [](const PyMesh& m) { return mesh_of(m).kin.dim; })
        .def_property_readonly("components", [](const PyMesh& m) { return mesh_of(m).kin.ncomp; })
        .def_property_readonly("numnp", [](const PyMesh& m) { return mesh_of(m).numnp; })
        .def_property_readonly("numel", [](const PyMesh& m) { return mesh_of(m).numel; })
        .def_property_readonly("nph", [](const PyMesh& m) { return mesh_of(m).nph; })
        .def_property_readonly("nodes", &mesh_nodes)
        .def_property_readonly("elements", &mesh_elements)
        .def_property_readonly("phases", &mesh_phases)
        .def("count_phase", [](const PyMesh& m, int p) { return count_phase(mesh_of(m), p); }, py::arg("phase"))
        .def("write", [](const PyMesh& m, const fs::path& folder) { write_mesh_to(mesh_of(m), folder); },
             py::arg("folder"), "Writes nodes_micro.dat and elements_micro.dat into folder (made if missing).")
        .def("__repr__", [](const PyMesh& m) {
            const Mesh& x = mesh_of(m);
            return "<romchain.Mesh dim=" + std::to_string(x.kin.dim) + " numnp=" + std::to_string(x.numnp) +
                   " numel=" + std::to_string(x.numel) + " nph=" + std::to_string(x.nph) + ">";
        });

    mod.def(
        "mesh",
        [](std::optional<int> cells, std::optional<double> fraction, std::optional<double> radius,
           std::optional<int> inclusion_elements, std::optional<std::vector<double>> centre, int dim,
           std::optional<fs::path> from_file, std::optional<std::vector<std::string>> phases,
           std::optional<int> inclusions, std::uint64_t seed, std::optional<double> spread, std::optional<double> gap,
           std::optional<double> size, std::optional<double> tolerance) {
            // With the lock: gmsh's library, which meshes random inclusions, is one per process.
            const std::optional<std::string> file = from_file ? std::optional(from_file->string()) : std::nullopt;
            // The name was turned from a path into text because build_mesh uses it both to open
            // the file and to begin its messages.
            return held(build_mesh(cells, fraction, radius, inclusion_elements, centre, dim, file, phases,
                                   inclusions, seed, spread, gap, size, tolerance));
        },
        py::kw_only(), py::arg("cells") = py::none(), py::arg("fraction") = py::none(), py::arg("radius") = py::none(),
        py::arg("inclusion_elements") = py::none(), py::arg("centre") = py::none(), py::arg("dim") = 2,
        py::arg("from_file") = py::none(), py::arg("phases") = py::none(), py::arg("inclusions") = py::none(),
        py::arg("seed") = 1, py::arg("spread") = py::none(), py::arg("gap") = py::none(), py::arg("size") = py::none(),
        py::arg("tolerance") = py::none(),
        "The cell rvereduce mesh makes of the same options: the default cell (cells per edge, the inclusion by "
        "fraction, radius or inclusion_elements, centre; dim 2 or 3), a gmsh .msh or VTK .vti file (from_file, "
        "phases: the physical groups' names), or random inclusions (inclusions, fraction, seed, spread, gap, size, "
        "tolerance; in 3-D spheres on cells^3 voxels).");
    mod.def(
        "read_mesh", [](const fs::path& folder) { return held(read_mesh(folder)); }, py::arg("folder"),
        "The mesh of nodes_micro.dat and elements_micro.dat in folder.");

    mod.def("solve", &solve, py::arg("mesh"), py::arg("path") = py::none(), py::kw_only(),
            py::arg("materials") = py::none(), py::arg("threads") = 1, py::arg("rtol") = 1e-6, py::arg("atol") = 1e-9,
            py::arg("max_iter") = 25, py::arg("nph") = 0,
            "The full field of mesh along path (steps, components; default the driver's path) from the unloaded "
            "state, as rvereduce solve: {'strains', 'stresses': (steps, components), 'corrections'}. materials: a "
            "materials.toml file or a folder holding one (None: the built-in laws).");

    // The defaults of steps, amplitude and threads must agree with the values train_py compares
    // against, and rtol, atol and max_iter with those of SolverOptions; otherwise a default run
    // would record options nobody gave.
    mod.def("train", &train_py, py::arg("source"), py::kw_only(), py::arg("folder") = py::none(),
            py::arg("steps") = 80, py::arg("amplitude") = 1.0, py::arg("directions") = py::none(),
            py::arg("paths") = py::none(), py::arg("jobs") = 1, py::arg("threads") = 1, py::arg("rtol") = 1e-6,
            py::arg("atol") = 1e-9, py::arg("max_iter") = 25,
            "rvereduce train in a folder (source: the folder, or a Mesh written into folder=): the training paths "
            "(directions with amplitude and steps, paths: (steps, 3) arrays; default the six of the driver's "
            "shape) into snapshots_train.bin and stresses_train.bin. Returns {'folder', 'paths', 'steps', "
            "'corrections'}.");

    // modes and points have no default, so Python itself refuses a call without them. The
    // validation options matter only with validate=True.
    mod.def("reduce", &reduce_py, py::arg("folder"), py::kw_only(), py::arg("modes"), py::arg("points"),
            py::arg("elastic_modes") = false, py::arg("tol") = 1e-12, py::arg("cubature") = "greedy",
            py::arg("validate") = false, py::arg("paths") = 2, py::arg("seed") = 1, py::arg("steps") = 32,
            py::arg("cycles") = 4, py::arg("threads") = 1,
            "rvereduce reduce in folder: the model files from its training files (with validate, accuracy.toml "
            "too). Returns {'folder', 'title', 'modes', 'phases': per phase {'points' (1-based Gauss points), "
            "'weights', 'error', 'fraction'}, 'report', 'validation'}.");

    // The defaults equal those of reduce, so validating a model afterwards draws the same random
    // paths as reduce with validate=True. Keep the two lists in step.
    mod.def("validate", &validate_py, py::arg("folder"), py::kw_only(), py::arg("paths") = 2, py::arg("seed") = 1,
            py::arg("steps") = 32, py::arg("cycles") = 4, py::arg("threads") = 1,
            "rvereduce validate of the model in folder (accuracy.toml written): {'largest', 'stiffness_error', "
            "'weight_sums', 'integration_error', 'full_seconds', 'reduced_seconds', 'paths': per path {'name', "
            "'steps', 'reference', 'largest' (3,), 'rms' (3,)}}.");

    mod.def("compare", &compare_py, py::arg("folder"), py::arg("path") = py::none(), py::kw_only(),
            py::arg("load") = py::none(), py::arg("threads") = 1, py::arg("min_reduced_seconds") = 0.2,
            "rvereduce compare without its files: the model of folder and the full field of its mesh along path "
            "(steps, 3; default the driver's) or through the load case load (a file or a dict). Returns "
            "{'strains', 'reduced', 'full': (steps, 3), 'reference', 'largest', 'rms', 'reduced_seconds', "
            "'full_seconds'} and, under a load case, 'reduced_strains' and 'strain_largest'.");

    // materials applies to a Mesh only; given with a folder or a loaded model it is refused, not
    // ignored.
    mod.def("stiffness", &stiffness_py, py::arg("source"), py::kw_only(), py::arg("materials") = py::none(),
            py::arg("threads") = 1,
            "The effective elastic stiffness in Voigt order with engineering shears (n, n): of a Mesh's full "
            "field, of the model in a folder, or of a rompoint.Model (its tangent at zero strain).");

    // The tolerances and the correction limit are fixed inside the function and are not offered
    // here. threads has an effect for a Mesh only, since the reduced models do not take solver
    // options.
    mod.def("run_load_case", &run_load_case_py, py::arg("point"), py::arg("case"), py::kw_only(),
            py::arg("materials") = py::none(), py::arg("threads") = 1,
            "Drives point (a rompoint.Model, a model folder, or a Mesh: its full-field cell) through the load case "
            "case (a .toml file, or a dict of its keys with 'block' a list of dicts) under mixed control. Returns "
            "per accepted increment {'strains', 'stresses': (n, 3) in the (11, 22, sqrt(2) 12) form, 'time', "
            "'block', 'newton', 'iterations', 'residual'}.");
}
