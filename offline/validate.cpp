/*
 * Measures how well a reduced model reproduces the full-field model it came from, and records the
 * result. validate_model loads both on the same mesh and material laws, runs them along paths
 * scaled to the strain reached in training, and gathers stress errors, cubature errors, step times
 * and the elastic stiffness error in one Validation. The range must therefore be known first:
 * trained_range derives it from the snapshots. write_accuracy then stores the record in the
 * model's folder, and print_validation summarises it on the console.
 */
#include "offline/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <Eigen/Core>

#include "toolkit/version.h"
#include "cell/mesh.h"
#include "mixed/loadcase.h"
#include "mixed/macropoint.h"
#include "offline/compare.h"
#include "offline/fullpoint.h"
#include "offline/reduce.h"
#include "reduced/loader.h"
#include "reduced/range.h"
#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/tomlread.h"

namespace rom::rve {

namespace {

// The trained range, the reach and the driver check are all measured with this same norm, which is
// what makes them comparable.
double norm3(const Vec3& e) { return std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]); }

// Uniform on [0, 1) from the 64-bit Mersenne twister, whose sequence the
// standard fixes (unlike its distributions'): the same paths everywhere.
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

/// A random strain of norm in [r/2, r] in a direction uniform on the sphere.
Vec3 random_strain(std::mt19937_64& g, double r) {
    // Rejection sampling: points of the cube outside the unit ball are drawn again, which keeps
    // the direction uniform, and so are those within 0.1 of the centre, where dividing by n would
    // be ill-conditioned.
    for (;;) {
        // Braces fix the order of the three draws from left to right; as function arguments their
        // order could differ between compilers, and with it the paths.
        const Vec3 d{2 * uniform(g) - 1, 2 * uniform(g) - 1, 2 * uniform(g) - 1};
        const double n = norm3(d);
        if (n > 0.1 && n <= 1) {
            // Dividing by n removes the drawn length, so the result's norm is r times a factor
            // from 0.5 up to 1.
            const double s = r * (0.5 + 0.5 * uniform(g)) / n;
            return {d[0] * s, d[1] * s, d[2] * s};
        }
    }
}

/// Straight from zero through the corners and back to zero, `steps` in all.
StrainPath polyline(const std::vector<Vec3>& corners, int steps) {
    std::vector<Vec3> at{{0, 0, 0}};
    at.insert(at.end(), corners.begin(), corners.end());
    at.push_back({0, 0, 0});
    const int legs = static_cast<int>(at.size()) - 1;
    StrainPath p;
    for (int l = 0; l < legs; ++l) {
        // Three corners make four legs, so 40 steps give 10 per leg. The division is an integer
        // one, and the lower bound of 1 keeps every corner on the path: 3 steps still give one per
        // leg.
        const int n = std::max(1, steps / legs);
        for (int k = 1; k <= n; ++k) {
            // k starts at 1, so a leg leaves out its starting point, which the leg before it has
            // already added (or which is the unloaded state), and ends on its corner at t = 1.
            const double t = static_cast<double>(k) / n;
            const Vec3& a = at[static_cast<std::size_t>(l)];
            const Vec3& b = at[static_cast<std::size_t>(l + 1)];
            p.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
        }
    }
    return p;
}

// Strain 11 is prescribed while the other two components are held at zero stress. It goes to e11,
// through to -e11 and back to zero; the middle segment is twice as long and gets twice the
// increments, so 40 split into 10, 20 and 10 of equal size.
LoadCase uniaxial_case(double e11, int increments) {
    LoadCase lc;
    lc.file = "uniaxial stress 11";
    const double targets[3] = {e11, -e11, 0.0};
    const int counts[3] = {std::max(1, increments / 4), std::max(1, increments / 2), std::max(1, increments / 4)};
    for (int i = 0; i < 3; ++i) {
        LoadSegment s;
        s.stress = {false, true, true};
        s.target = {targets[i], 0.0, 0.0};
        s.increments = counts[i];
        s.block = i + 1;
        lc.segments.push_back(s);
    }
    lc.blocks = 3;
    return lc;
}

PathError path_error(const std::string& name, const Comparison& c) {
    return {name, static_cast<int>(c.full.size()), c.reference, c.largest, c.rms};
}

}  // namespace

// One generator runs through all the paths, so the same seed gives the same corners whatever the
// steps, and raising count adds paths without changing the earlier ones. With reach as the
// corners' largest norm, the straight legs between them stay within it too.
std::vector<StrainPath> random_paths(unsigned long seed, int count, double reach, int steps) {
    std::mt19937_64 gen(seed);
    std::vector<StrainPath> out;
    for (int i = 1; i <= count; ++i) {
        std::vector<Vec3> corners;
        for (int c = 0; c < 3; ++c) corners.push_back(random_strain(gen, reach));
        out.push_back(polyline(corners, steps));
    }
    return out;
}

TrainedRange trained_range(const Snapshots& snaps) {
    TrainedRange r;
    r.options = snaps.head.options;
    std::vector<std::pair<std::string, std::size_t>> marks;
    for (const PathMark& p : snaps.head.paths) marks.push_back({p.name, static_cast<std::size_t>(p.records)});
    // Snapshots without path marks are treated as one path that covers all records.
    if (marks.empty()) marks.push_back({"training", snaps.eps.size()});
    std::size_t at = 0;
    for (const auto& [name, records] : marks) {
        double amp = 0;
        // The marks cut the flat list of strains into consecutive paths: marks of 10 and 20
        // records cover 0 to 9 and 10 to 29. The bound stops at the strains present if a mark
        // claims more.
        for (std::size_t k = at; k < std::min(at + records, snaps.eps.size()); ++k) {
            const Vec3& e = snaps.eps[k];
            amp = std::max(amp, norm3(e));
            r.max_equivalent = std::max(r.max_equivalent, equivalent_strain(e));
        }
        at += records;
        r.paths.push_back(name);
        r.amplitude.push_back(amp);
        r.max_norm = std::max(r.max_norm, amp);
    }
    return r;
}

Validation validate_model(const std::filesystem::path& dir, const TrainedRange& range, const ValidationOptions& o,
                          std::ostream* progress) {
    fix_dense_blocking();
    microstrctrvs m;
    setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), dir);
    use_folder_materials(m, dir, nullptr);
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    const Mesh mesh = read_mesh(folder);
    SolverOptions opts = o.solver;
    // The full model takes its phases and laws from the loaded reduced model, so a difference
    // between the two comes from the reduction and not from the materials.
    opts.nph = m.nph;
    opts.laws = m.laws;
    const Geometry geo = element_geometry(mesh);
    const int nn = m.nn, nph = m.nph;
    // Written as a negation so that a NaN is refused along with zero; the paths below are scaled
    // by this value.
    if (!(range.max_norm > 0)) fail_input("the training reached no strain: nothing to validate within");

    // The modal strains at every point, as the reduction computed them, and
    // each sample point found among its phase's points by its modal strains.
    Eigen::MatrixXd psi(2 * static_cast<Eigen::Index>(mesh.numnp), nn);
    // psi here counts from zero, with two rows per node, while the model's accessor counts from
    // one.
    for (Eigen::Index i = 0; i < psi.rows(); ++i)
        for (int k = 0; k < nn; ++k) psi(i, k) = m.psi(static_cast<int>(i + 1), k + 1);
    const Eigen::MatrixXd a = modal_strains(mesh, geo, psi);
    std::vector<PhasePoints> phases;
    std::vector<std::vector<int>> samples(static_cast<std::size_t>(nph));
    Validation v;
    for (int p = 1; p <= nph; ++p) {
        phases.push_back(phase_points(mesh, geo, p));
        const Phsvrstpe& ph = m.phase(p);
        double sum = 0;
        // The model stores its sample points' modal strains but the full stresses are indexed by
        // mesh point, so each sample is matched to the point of its phase with the smallest
        // squared distance over all 3 * nn entries. On a tie the first point stays. The weights
        // are summed on the way for the record.
        for (int i = 1; i <= ph.M; ++i) {
            sum += (*ph.WW)(i);
            int best = -1;
            double d2 = 0;
            for (const int q : phases.back().points) {
                double d = 0;
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < nn; ++k) {
                        const double x = a(3 * static_cast<Eigen::Index>(q) + j, k) - (*ph.aa)(i, j + 1, k + 1);
                        d += x * x;
                    }
                if (best < 0 || d < d2) best = q, d2 = d;
            }
            samples[static_cast<std::size_t>(p - 1)].push_back(best);
        }
        v.weight_sums.push_back(sum);
    }
    // Squared cubature errors and squared exact integrals per phase; they add up over every step
    // of all strain-driven paths and are divided only at the end.
    std::vector<double> diff2(static_cast<std::size_t>(nph), 0.0), exact2(static_cast<std::size_t>(nph), 0.0);
    // Integrates the same full-field stresses twice per phase, over all points with their volumes
    // (ex) and over the sample points with the cubature weights (cu). What differs is therefore
    // the cubature's own error, free of any error in the reduced model's stresses.
    const auto integrate = [&](const FullField& ff) {
        const std::span<const double> s4 = ff.point_stress();
        std::vector<double> ex(static_cast<std::size_t>(3 + nn)), cu(ex.size());
        const auto add = [&](std::vector<double>& out, int q, double w) {
            // Each point holds four stress values; the third is left out because the modal strains
            // have no component to pair with it.
            const double s[3] = {s4[4 * static_cast<std::size_t>(q)], s4[4 * static_cast<std::size_t>(q) + 1],
                                 s4[4 * static_cast<std::size_t>(q) + 3]};
            for (int j = 0; j < 3; ++j) out[static_cast<std::size_t>(j)] += w * s[j];
            // After the three stress integrals come nn more, one per mode: the stress's work on
            // that mode's strain. With nn = 6 the vector has 9 entries.
            for (int k = 0; k < nn; ++k) {
                double x = 0;
                for (int j = 0; j < 3; ++j) x += s[j] * a(3 * static_cast<Eigen::Index>(q) + j, k);
                out[static_cast<std::size_t>(3 + k)] += w * x;
            }
        };
        for (int p = 1; p <= nph; ++p) {
            const auto pi = static_cast<std::size_t>(p - 1);
            std::fill(ex.begin(), ex.end(), 0.0);
            std::fill(cu.begin(), cu.end(), 0.0);
            const PhasePoints& pp = phases[pi];
            for (std::size_t i = 0; i < pp.points.size(); ++i) add(ex, pp.points[i], pp.v[i]);
            for (std::size_t i = 0; i < samples[pi].size(); ++i)
                add(cu, samples[pi][i], (*m.phase(p).WW)(static_cast<int>(i + 1)));
            for (std::size_t j = 0; j < ex.size(); ++j) {
                diff2[pi] += (cu[j] - ex[j]) * (cu[j] - ex[j]);
                exact2[pi] += ex[j] * ex[j];
            }
        }
    };

    // The paths.
    const double reach = o.reach * range.max_norm;
    std::vector<std::pair<std::string, StrainPath>> paths;
    {
        const std::vector<StrainPath> r = random_paths(o.seed, o.random_paths, reach, o.steps);
        for (std::size_t i = 0; i < r.size(); ++i) paths.push_back({"random " + std::to_string(i + 1), r[i]});
    }
    if (o.cycles > 0) {
        // One cycle is scaled so that its amplitude equals the reach, then repeated end to end, so
        // later cycles start from the state the earlier ones left.
        const StrainPath one = driver_path(driver_direction, reach / driver_amplitude(), 16);
        StrainPath p;
        for (int c = 0; c < o.cycles; ++c) p.insert(p.end(), one.begin(), one.end());
        paths.push_back({std::to_string(o.cycles) + " cycles", p});
    }
    if (o.driver) {
        StrainPath d = driver_path();
        double top = 0;
        for (const Vec3& e : d) top = std::max(top, norm3(e));
        // The driver path has a fixed size, so it is run only when it stays inside the trained
        // range; the small tolerance keeps rounding from dropping a path that was itself trained
        // on.
        if (top <= range.max_norm * (1 + 1e-12)) paths.push_back({"driver", d});
    }
    int total = 0;
    for (const auto& p : paths) total += static_cast<int>(p.second.size());
    // In plane strain the transverse strain of an isotropic elastic cell is at most as large as
    // e11, so dividing by sqrt(2) keeps the norm within the reach: both at reach / sqrt(2) give
    // exactly the reach.
    const LoadCase lc = uniaxial_case(reach / std::sqrt(2.0), o.steps);
    if (o.uniaxial) total += nominal_increments(lc);

    ProgressBar bar(progress, "validate", total);
    int done = 0;
    double full_time = 0, reduced_time = 0;
    int strain_steps = 0;
    for (const auto& [name, path] : paths) {
        // Set before ff is built, since the options are handed over there. Each path gets a new
        // full model, so no history carries over from the path before.
        opts.path = name;
        FullField ff(mesh, opts);
        const Comparison c = compare_models(m, ff, path, nullptr, 0.02, [&](const FullField& f) {
            integrate(f);
            bar.show(++done);
        });
        v.paths.push_back(path_error(name, c));
        // The times are per step, so they are weighted by the path's length: 40 steps at 2 s and
        // 10 at 1 s average to 90 / 50 = 1.8 s.
        full_time += c.full_seconds * static_cast<double>(path.size());
        reduced_time += c.reduced_seconds * static_cast<double>(path.size());
        strain_steps += static_cast<int>(path.size());
    }
    if (o.uniaxial) {
        opts.path = lc.file;
        FullField ff(mesh, opts);
        // The load case adds to the path errors only; it enters neither the average times nor the
        // integration errors.
        const Comparison c = compare_models_load(m, ff, lc, Console(), &bar, 0.0, done);
        v.paths.push_back(path_error(lc.file, c));
        // Advances by the nominal count, the one included in total, so the bar ends full even if
        // cut-backs changed the real number of increments.
        bar.show(done += nominal_increments(lc));
    }
    v.full_seconds = strain_steps ? full_time / strain_steps : 0;
    v.reduced_seconds = strain_steps ? reduced_time / strain_steps : 0;
    // A phase whose exact integrals were all zero gets the error 0 instead of a division by zero.
    for (int p = 0; p < nph; ++p)
        v.integration_error.push_back(exact2[static_cast<std::size_t>(p)] > 0
                                          ? std::sqrt(diff2[static_cast<std::size_t>(p)] / exact2[static_cast<std::size_t>(p)])
                                          : 0.0);
    for (const PathError& e : v.paths)
        for (const double x : e.largest) v.largest = std::max(v.largest, x);

    // The elastic stiffness: both tangents at a strain far inside the elastic range.
    {
        FullField ff(mesh, opts);
        FullFieldPoint full(ff);
        ReducedPoint red(m);
        const Strain3 tiny{1e-9, 0.0, 0.0};
        Strain3 s{};
        Tangent3 cf{}, cr{};
        full.evaluate(tiny, s, cf);
        red.evaluate(tiny, s, cr);
        double d2 = 0, f2 = 0;
        for (std::size_t i = 0; i < 9; ++i) d2 += (cr[i] - cf[i]) * (cr[i] - cf[i]), f2 += cf[i] * cf[i];
        // The root of the summed squared differences over that of the full tangent's squares: one
        // relative figure for all nine entries.
        v.stiffness_error = f2 > 0 ? std::sqrt(d2 / f2) : 0;
    }
    return v;
}

namespace {

// Quotes and backslashes get a backslash in front, so a name such as a"b is written as "a\"b" and
// does not end the string early.
std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// f turns one element into its TOML text, which lets the same loop serve integers, reals and
// strings; an empty list gives [].
template <class T, class F>
std::string toml_array(const T& xs, F f) {
    std::string out = "[";
    bool first = true;
    for (const auto& x : xs) {
        out += (first ? "" : ", ") + f(x);
        first = false;
    }
    return out + "]";
}

}  // namespace

// The text is put together in full before the file is opened. The order of the keys matters: in
// TOML a key belongs to the last table header above it.
void write_accuracy(const std::filesystem::path& dir, const Validation& v, const TrainedRange& range,
                    const ModelSettings& s, const ValidationOptions& o) {
    const auto real = [](double x) { return toml_real(x); };
    const auto integer = [](int x) { return std::to_string(x); };
    std::string t;
    t += "# The accuracy of this reduced model, written by rvereduce validate: errors\n";
    t += "# relative to each path's largest full-field stress norm.\n";
    t += "\n[model]\n";
    t += "version = " + toml_string(version()) + "\n";  // of the programs that made and validated it
    t += "modes = " + std::to_string(s.modes) + "\n";
    t += "points = " + toml_array(s.points, integer) + "\n";
    // These settings are recorded only when the model names a cubature; otherwise the keys are
    // absent, not empty.
    if (!s.cubature.empty()) {
        t += "cubature = " + toml_string(s.cubature) + "\n";
        t += "tol = " + toml_real(s.tol) + "\n";
        t += std::string("elastic_modes = ") + (s.elastic_modes ? "true" : "false") + "\n";
    }
    t += "\n[training]\n";
    t += "options = " + toml_string(range.options) + "\n";
    t += "paths = " + toml_array(range.paths, toml_string) + "\n";
    t += "amplitude = " + toml_array(range.amplitude, real) + "\n";
    t += "max_strain_norm = " + toml_real(range.max_norm) + "\n";
    t += "max_equivalent_strain = " + toml_real(range.max_equivalent) + "\n";
    t += "\n[validation]\n";
    t += "random_paths = " + std::to_string(o.random_paths) + "\n";
    t += "seed = " + std::to_string(o.seed) + "\n";
    t += "reach = " + toml_real(o.reach) + "\n";
    t += "largest_error = " + toml_real(v.largest) + "\n";
    t += "\n[stiffness]\n";
    t += "error = " + toml_real(v.stiffness_error) + "\n";
    t += "\n[cubature]\n";
    t += "weight_sum = " + toml_array(v.weight_sums, real) + "\n";
    t += "integration_error = " + toml_array(v.integration_error, real) + "\n";
    // Must stay ahead of the path tables, or it would become a key of the last path instead of
    // [cubature].
    if (!s.training_error.empty()) t += "training_error = " + toml_array(s.training_error, real) + "\n";
    for (const PathError& p : v.paths) {
        t += "\n[[path]]\n";
        t += "name = " + toml_string(p.name) + "\n";
        t += "steps = " + std::to_string(p.steps) + "\n";
        t += "reference = " + toml_real(p.reference) + "\n";
        t += "largest = " + toml_array(p.largest, real) + "\n";
        t += "rms = " + toml_array(p.rms, real) + "\n";
    }
    // An empty dir stands for the current folder, as in validate_model.
    OutFile f((dir.empty() ? std::filesystem::path(".") : dir) / accuracy_file);
    f.write(t);
    f.close();
}

// Each path is summed up by its worst component, for the largest and the rms error separately, so
// the two figures may come from different components. The last line says accuracy.toml was
// written, so call this after write_accuracy.
void print_validation(const Validation& v, const Console& out) {
    for (const PathError& p : v.paths)
        out.put(Say() << "validation " + p.name + ":" << p.steps << "steps, largest error="
                      << percent(*std::max_element(p.largest.begin(), p.largest.end()))
                      << "rms=" << percent(*std::max_element(p.rms.begin(), p.rms.end())));
    out.put(Say() << "elastic stiffness error=" << percent(v.stiffness_error));
    for (std::size_t p = 0; p < v.weight_sums.size(); ++p)
        out.put(Say() << "phase" << static_cast<std::int32_t>(p + 1) << "sum(W)=" << v.weight_sums[p]
                      << "integration error on the validation=" << percent(v.integration_error[p]));
    out.put(Say() << "Time per step of the strain-driven paths (s): reduced=" << timed(v.reduced_seconds) << "full="
                  << timed(v.full_seconds));
    out.put(Say() << "Largest validation error:" << percent(v.largest) << "; wrote accuracy.toml.");
}

}  // namespace rom::rve
