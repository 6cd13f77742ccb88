// What a run writes: the curve (curve.dat, its gnuplot script and picture),
// the fields of the steps (a grid piece per process through fe2/output.h,
// their collection through toolkit/vtkio) and the probe's folder.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "toolkit/error.h"
#include "toolkit/gnuplot.h"
#include "toolkit/vtkio.h"
#include "fe2/output.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

namespace {

namespace fs = std::filesystem;

// romfe2's names of the series: the steps' files (one process) or heads
// (several), and the heads' pieces.
const std::regex step_name(R"(fe2_[0-9]{4,}\.(vtu|pvtu))"), piece_name(R"(fe2_[0-9]{4,}_[0-9]+\.vtu)");

// Every quoted value of `key` (such as file=") in a text file, none if it cannot be read.
std::vector<std::string> quoted_values(const fs::path& file, const std::string& key) {
    std::vector<std::string> v;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return v;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (std::size_t i = s.find(key); i != std::string::npos; i = s.find(key, i)) {
        i += key.size();
        const std::size_t j = s.find('"', i);
        if (j == std::string::npos) break;
        v.push_back(s.substr(i, j - i));
        i = j;
    }
    return v;
}

// The files of the series an earlier run left in `folder`: those its
// collection lists and the pieces of the heads among them, by romfe2's
// names only (nothing else of the folder is ever taken for the series').
std::vector<std::string> earlier_series(const fs::path& folder) {
    std::vector<std::string> files;
    for (const std::string& f : quoted_values(folder / "fe2.pvd", "file=\"")) {
        if (!std::regex_match(f, step_name)) continue;
        files.push_back(f);
        if (f.ends_with(".pvtu"))
            for (const std::string& p : quoted_values(folder / f, "Source=\""))
                if (std::regex_match(p, piece_name)) files.push_back(p);
    }
    return files;
}

// The .part files of the series that a killed run left in `folder` (no
// live run writes there: the folder is claimed).
void remove_leftovers(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> gone;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".part")) continue;
        const std::string of = name.substr(0, name.size() - 5);
        if (of == "fe2.pvd" || std::regex_match(of, step_name) || std::regex_match(of, piece_name))
            gone.push_back(e.path());
    }
    for (const fs::path& p : gone) fs::remove(p, ec);
}

// The files of a model folder that its loader reads (the mesh, the modes,
// the model data, every phase's weights and modal strains of modes
// 1..modes, the materials and their record) and the modal strains at every
// point (afull_*), which cloudreel reads beside them.
bool model_file(const std::string& name, int modes) {
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat", "modes_micro.dat", "modeldata.dat", "materials.toml",
                          "materials_model.toml"})
        if (name == f) return true;
    static const std::regex weights(R"(WW_[1-9]\.dat)"), modal(R"((aa|afull)_[1-9]_([0-9]{3})\.dat)");
    if (std::regex_match(name, weights)) return true;
    std::smatch m;
    if (!std::regex_match(name, m, modal)) return false;
    const int k = std::stoi(m[2].str());
    return k >= 1 && k <= modes;
}

}  // namespace

void Problem::setup_probe() {
    if (!opts_.probe) return;
    // The nearest point of a reduced model over all processes; ties go to the lowest process.
    struct {
        double d;
        int rank;
    } best{std::numeric_limits<double>::max(), rank_}, all{};
    std::optional<std::size_t> at;
    for (std::size_t q = 0; q < geom_.size(); ++q) {
        std::size_t m = 0;
        while (mat_first_[m + 1] <= q) ++m;
        if (models_[m]->modes() == 0) continue;  // a full-field point has no mode coefficients
        const double dx = geom_[q].x[0] - (*opts_.probe)[0], dy = geom_[q].x[1] - (*opts_.probe)[1];
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < best.d) {
            best.d = d;
            at = q;
        }
    }
    MPI_Allreduce(&best, &all, 1, MPI_DOUBLE_INT, MPI_MINLOC, PETSC_COMM_WORLD);
    if (all.d == std::numeric_limits<double>::max())
        fail_input("--probe: the part has no point of a reduced model (the probe writes its mode coefficients)");
    if (rank_ == all.rank) probe_point_ = at;
    probe_sigeps_.push_back({0, 0, 0, 0, 0, 0});
}

// The output folder, the curve's head and the state at rest.
void Problem::start_results(bool resumed) {
    // Process 0 makes the folder and tells the others whether it could, so
    // that all stop together instead of the others waiting for it for ever.
    std::string why;
    if (rank_ == 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) {
            why = folder_.string() + ": cannot create the output folder: " + ec.message();
        } else {
            // No other run writes into the folder until this one ends.
            try {
                claim_ = FolderClaim(folder_, "");
                earlier_ = earlier_series(folder_);
                remove_leftovers(folder_);
            } catch (const Error& e) {
                why = e.what();
            }
        }
    }
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : folder_.string() + ": cannot create the output folder");
    assign_reactions();
    write_curve_head();
    if (resumed) {  // the rows of the steps before the checkpoint again
        if (curve_)
            for (const std::vector<double>& row : sum_.curve) {
                Line l;
                l << static_cast<std::int32_t>(row[0]);
                curve_->put(l.reals(std::span<const double>(row).subspan(1)));
            }
        if (curve_) curve_->flush();
        return;
    }
    curve_row(0, 0.0);
    if (c_.fields_every > 0) write_step(0, 0.0);
}

// The out-of-plane stresses of the increment about to be committed, for the
// fields and the probe.
void Problem::out_of_plane_stresses() {
    for (std::size_t m = 0; m < models_.size(); ++m)
        for (std::size_t q = mat_first_[m]; q < mat_first_[m + 1]; ++q)
            szz_[q] = models_[m]->stress_zz(std::span<const double, 3>(strain_.data() + 3 * q, 3),
                                            point_state(state_old_, m, q), point_state(state_new_, m, q));
}

// A node in several groups (a corner of two edges) adds its force to one
// column only, per component: that of the first group (in the case file's
// order) whose boundary condition acts on the component (a displacement, a
// strain or a traction), or, where none does, the first group that holds it.
void Problem::assign_reactions() {
    std::vector<std::array<bool, 2>> acts(groups_.size(), {false, false});
    for (const BoundaryCondition& bc : c_.bcs) {
        std::size_t g = 0;
        while (groups_[g].name != bc.group) ++g;
        acts[g][0] = acts[g][0] || bc.ux || bc.strain || bc.traction;
        acts[g][1] = acts[g][1] || bc.uy || bc.strain || bc.traction;
    }
    std::map<PetscInt, std::array<int, 2>> taken_by;  // node -> group of each component, -1: none yet
    for (const bool acting_only : {true, false})
        for (std::size_t g = 0; g < groups_.size(); ++g)
            for (const PetscInt n : groups_[g].owned_nodes) {
                auto& t = taken_by.try_emplace(n, std::array<int, 2>{-1, -1}).first->second;
                for (std::size_t d = 0; d < 2; ++d)
                    if (t[d] < 0 && (acts[g][d] || !acting_only)) t[d] = static_cast<int>(g);
            }
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t d = 0; d < 2; ++d) {
            auto& c = groups_[g].counted[d];
            c.clear();
            for (const PetscInt n : groups_[g].owned_nodes) c.push_back(taken_by.at(n)[d] == static_cast<int>(g));
        }
}

// The curve's row of a step, kept in the summary and written by process 0.
void Problem::curve_row(int step, double lambda) {
    std::vector<double> local(4 * groups_.size(), 0.0), all(local.size(), 0.0);
    const PetscScalar* fi = nullptr;
    const PetscScalar* uv = nullptr;
    PK(VecGetArrayRead(fint_, &fi));
    PK(VecGetArrayRead(u_, &uv));
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t i = 0; i < groups_[g].owned_nodes.size(); ++i)
            for (std::size_t d = 0; d < 2; ++d) {
                const std::size_t r = idx(2 * groups_[g].owned_nodes[i]) + d;
                if (groups_[g].counted[d][i]) local[4 * g + d] += fi[r];
                local[4 * g + 2 + d] += uv[r];
            }
    PK(VecRestoreArrayRead(fint_, &fi));
    PK(VecRestoreArrayRead(u_, &uv));
    MPI_Allreduce(local.data(), all.data(), static_cast<int>(local.size()), MPI_DOUBLE, MPI_SUM, PETSC_COMM_WORLD);
    std::vector<double> row{static_cast<double>(step), lambda};
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const double n = static_cast<double>(groups_[g].total_nodes);
        row.insert(row.end(), {all[4 * g], all[4 * g + 1], all[4 * g + 2] / n, all[4 * g + 3] / n});
    }
    sum_.curve.push_back(std::move(row));
    if (!curve_) return;
    const std::vector<double>& written = sum_.curve.back();
    Line l;
    l << static_cast<std::int32_t>(written[0]);
    curve_->put(l.reals(std::span<const double>(written).subspan(1)));
    curve_->flush();
}

void Problem::write_curve_head() {
    if (rank_ != 0) return;
    curve_ = std::make_unique<OutFile>(folder_ / "curve.dat", &series_);
    curve_->put("# romfe2 " + c_.file.string() + ": per load step, the forces on and the mean displacement of every");
    curve_->put("# group with a boundary condition (forces: the sum of the internal nodal forces of its nodes,");
    curve_->put("# the reaction where the displacement is prescribed; per unit thickness: N/mm for a mesh in mm");
    curve_->put("# and moduli in MPa; displacements in the mesh's length unit). A node of several groups counts");
    curve_->put("# in one column per component: the first group that acts on it, else the first that holds it.");
    int col = 1;
    const auto head = [&](const std::string& what) { curve_->put("# column " + std::to_string(col++) + ": " + what); };
    head("step");
    head("load factor");
    for (const GroupSum& g : groups_) {
        head(g.name + " Fx");
        head(g.name + " Fy");
        head(g.name + " mean ux");
        head(g.name + " mean uy");
    }
}

void Problem::draw_curve() {
    if (rank_ != 0 || !c_.plot) return;
    // Per group, the force against the mean displacement of each component a
    // boundary condition drives (a non-zero displacement, strain or traction):
    // the components held at zero or left free only add noise near the axes.
    std::vector<std::array<bool, 2>> driven(groups_.size(), {false, false});
    for (const BoundaryCondition& bc : c_.bcs) {
        std::size_t g = 0;
        while (groups_[g].name != bc.group) ++g;
        if (bc.ux && *bc.ux != 0.0) driven[g][0] = true;
        if (bc.uy && *bc.uy != 0.0) driven[g][1] = true;
        for (std::size_t d = 0; d < 2; ++d) {
            if (bc.traction && (*bc.traction)[d] != 0.0) driven[g][d] = true;
            if (bc.strain) driven[g][d] = true;
        }
    }
    std::string s = "# Written by romfe2: force against mean displacement of the groups with a boundary condition.\n";
    s += "set terminal pngcairo size 900,640\nset output 'curve.png'\nset grid\nset key top left\n";
    s += "set encoding utf8\n";
    s += "set xlabel 'mean displacement of the group (length unit of the mesh: mm for a mesh in mm)'\n";
    s += "set ylabel 'force per unit thickness (N/mm for a mesh in mm and moduli in MPa)'\n";
    s += "set title '" + c_.file.filename().string() + "' noenhanced\n";
    std::string plots;
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t d = 0; d < 2; ++d) {
            const std::size_t fc = 3 + 4 * g + d, uc = fc + 2;
            if (!driven[g][d]) continue;
            plots += std::string(plots.empty() ? "plot " : ", \\\n     ") + "'curve.dat' using " + std::to_string(uc) + ":" +
                     std::to_string(fc) + " with linespoints pointtype 7 pointsize 0.6 title '" + groups_[g].name +
                     (d == 0 ? ": force F_x against mean u_x" : ": force F_y against mean u_y") + "' noenhanced";
        }
    if (plots.empty()) return;
    s += plots + "\n";
    {
        OutFile f(folder_ / "curve.gnu");
        f.write(s);
        f.close();
    }
    if (!run_gnuplot(folder_, "curve.gnu", "curve.png"))
        out_.put(Line() << "romfe2: gnuplot was not found on the PATH; curve.png is not drawn");
}

bool Problem::trained_ranges() const {
    return std::ranges::any_of(models_, [](const auto& m) { return m->has_trained_range(); });
}

bool Problem::any_adaptive() const {
    return std::ranges::any_of(models_, [](const auto& m) { return m->adaptive(); });
}

bool Problem::outside_training(const LocalCell& lc, std::size_t k) const {
    return models_[lc.material]->outside_training(std::span<const double, 3>(strain_.data() + 3 * k, 3));
}

void Problem::write_step(int step, double lambda) {
    const std::string stem = "fe2_" + zero_padded(step, 4);
    GridPiece g;
    std::vector<int> lnode(mesh_.x.size(), -1);
    PK(VecScatterBegin(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, u_, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    FieldArray disp{"displacement", 3, {}};
    for (std::size_t i = 0; i < local_nodes_.size(); ++i) {
        lnode[local_nodes_[i]] = static_cast<int>(i);
        g.points.push_back(mesh_.x[local_nodes_[i]]);
        disp.values.insert(disp.values.end(), {u[2 * i], u[2 * i + 1], 0.0});
    }
    PK(VecRestoreArrayRead(xl_, &u));
    g.point_data.push_back(std::move(disp));
    FieldArray eps{"strain", 6, {}}, sig{"stress", 6, {}}, alpha{"equivalent_plastic_strain", 1, {}},
        its{"reduced_newton_iterations", 1, {}, vtk::Type::Int32}, part{"partition", 1, {}, vtk::Type::Int32},
        outside{"outside_training", 1, {}, vtk::Type::Int32}, full{"full_field", 1, {}, vtk::Type::Int32};
    const bool ranged = trained_ranges();
    const bool adaptive = any_adaptive();
    for (const LocalCell& lc : cells_) {
        const MeshElement& el = mesh_.cells[lc.cell];
        std::array<int, 4> nodes{};
        std::ranges::transform(nodes_of(el), nodes.begin(), [&](int n) { return lnode[idx(n)]; });
        g.cells.push_back(nodes);
        g.cell_nodes.push_back(el.nen);
        // Means over the cell's points; tensor shears (the model's third component over sqrt 2).
        std::array<double, 6> e{}, s{};
        double a = 0, most = 0;
        const PointMaterial& model = *models_[lc.material];
        for (const std::size_t k : lc.point_range()) {
            e[0] += strain_[3 * k];
            e[1] += strain_[3 * k + 1];
            e[3] += strain_[3 * k + 2] * inv_sqrt2;
            s[0] += stress_[3 * k];
            s[1] += stress_[3 * k + 1];
            s[2] += szz_[k];
            s[3] += stress_[3 * k + 2] * inv_sqrt2;
            a += model.plastic_strain(point_state(state_old_, lc.material, k));
            most = std::max(most, static_cast<double>(outcome_[k].iterations));
        }
        const auto np = static_cast<double>(lc.points);
        for (std::size_t i = 0; i < 6; ++i) {
            eps.values.push_back(e[i] / np);
            sig.values.push_back(s[i] / np);
        }
        alpha.values.push_back(a / np);
        its.values.push_back(most);
        part.values.push_back(rank_);
        if (ranged) {
            double n = 0;
            for (const std::size_t k : lc.point_range()) n += outside_training(lc, k) ? 1 : 0;
            outside.values.push_back(n);
        }
        if (adaptive) {
            double n = 0;
            for (const std::size_t k : lc.point_range()) n += model.runs_full_field(point_state(state_old_, lc.material, k)) ? 1 : 0;
            full.values.push_back(n);
        }
    }
    for (FieldArray* f : {&eps, &sig, &alpha, &its, &part}) g.cell_data.push_back(std::move(*f));
    // The cell's integration points beyond their model's trained range.
    if (ranged) g.cell_data.push_back(std::move(outside));
    // The cell's points that run the unit cell's full field (micro = "adaptive").
    if (adaptive) g.cell_data.push_back(std::move(full));
    const vtk::Encoding encoding = opts_.encoding.value_or(c_.encoding);
    // The files wait as .part files until the series is complete (publish_results).
    if (size_ == 1) {
        write_vtu(folder_ / (stem + ".vtu"), g, encoding, &pieces_);
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".vtu");
    } else {
        write_vtu(folder_ / (stem + "_" + std::to_string(rank_) + ".vtu"), g, encoding, &pieces_);
        if (rank_ == 0) {
            std::vector<std::string> pieces;
            for (int r = 0; r < size_; ++r) pieces.push_back(stem + "_" + std::to_string(r) + ".vtu");
            write_pvtu(folder_ / (stem + ".pvtu"), g, pieces, encoding, &series_);
        }
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".pvtu");
    }
}

// The names of this run's series: the collection's files and their pieces.
std::vector<std::string> Problem::series_files() const {
    std::vector<std::string> v;
    for (const std::string& f : pvd_files_) {
        v.push_back(f);
        if (size_ > 1)
            for (int r = 0; r < size_; ++r) v.push_back(f.substr(0, f.size() - 5) + "_" + std::to_string(r) + ".vtu");
    }
    return v;
}

// The run's files into place: the pieces of every process, then (after all
// of them, for a complete run) process 0's heads, collection and curve; then
// what is left of an earlier run's series goes. `complete`: every process
// calls it (a run that stops calls it without waiting for the others).
// The leftovers of killed runs went when the folder was claimed.
void Problem::publish_results(bool complete) {
    if (rank_ == 0 && c_.fields_every > 0) vtk::write_pvd(folder_ / "fe2.pvd", pvd_files_, pvd_times_, &series_);
    pieces_.publish();
    if (complete) MPI_Barrier(PETSC_COMM_WORLD);
    if (rank_ != 0) return;
    series_.publish();
    const std::vector<std::string> now = series_files();
    const std::set<std::string> kept(now.begin(), now.end());
    std::error_code ec;
    for (const std::string& f : earlier_)
        if (!kept.count(f)) fs::remove(folder_ / f, ec);
    if (c_.fields_every == 0 && !earlier_.empty()) fs::remove(folder_ / "fe2.pvd", ec);
}

void Problem::record_paths(int step) {
    const std::size_t np = geom_.size();
    left_at_.resize(np, 0);
    path_strains_.insert(path_strains_.end(), strain_.begin(), strain_.end());
    for (const LocalCell& lc : cells_)
        for (const std::size_t q : lc.point_range())
            if (left_at_[q] == 0 && outside_training(lc, q)) left_at_[q] = step;
}

// The first points to leave the trained range (by step, then element and
// point), gathered on process 0: each one's strain of every step.
void Problem::write_paths() {
    constexpr std::size_t most = 20;
    const fs::path dir = *opts_.record_paths;
    const std::size_t steps = path_strains_.size() / std::max<std::size_t>(3 * geom_.size(), 1);
    const std::size_t rec = 3 + 3 * steps;  // step left, element, point, then the strains
    std::vector<double> mine;
    for (const LocalCell& lc : cells_)
        for (const std::size_t q : lc.point_range()) {
            if (q >= left_at_.size() || left_at_[q] == 0) continue;
            mine.insert(mine.end(), {static_cast<double>(left_at_[q]), static_cast<double>(mesh_.cells[lc.cell].tag),
                                     static_cast<double>(q - lc.first_point)});
            for (std::size_t k = 0; k < steps; ++k)
                for (std::size_t i = 0; i < 3; ++i) mine.push_back(path_strains_[3 * (k * geom_.size() + q) + i]);
        }
    int n = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<std::size_t>(size_)), displs(counts.size());
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, PETSC_COMM_WORLD);
    std::vector<double> all;
    if (rank_ == 0) {
        int total = 0;
        for (std::size_t r = 0; r < counts.size(); ++r) {
            displs[r] = total;
            total += counts[r];
        }
        all.resize(idx(total));
    }
    MPI_Gatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0, PETSC_COMM_WORLD);
    std::string why;
    long written = 0;
    if (rank_ == 0) {
        try {
            std::vector<std::size_t> order(all.size() / rec);
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
                return std::lexicographical_compare(all.begin() + static_cast<std::ptrdiff_t>(rec * a),
                                                    all.begin() + static_cast<std::ptrdiff_t>(rec * a + 3),
                                                    all.begin() + static_cast<std::ptrdiff_t>(rec * b),
                                                    all.begin() + static_cast<std::ptrdiff_t>(rec * b + 3));
            });
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec) fail_input(dir.string() + ": cannot create the folder of --record-paths: " + ec.message());
            // An earlier run's paths go: the folder holds this run's only.
            static const std::regex path_name(R"(path_[0-9]{3}\.dat)");
            std::vector<fs::path> gone;
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (std::regex_match(e.path().filename().string(), path_name)) gone.push_back(e.path());
            for (const fs::path& p : gone) fs::remove(p, ec);
            for (std::size_t i = 0; i < std::min(most, order.size()); ++i) {
                OutFile f(dir / ("path_" + zero_padded(static_cast<int>(i + 1), 3) + ".dat"));
                const double* r = all.data() + rec * order[i] + 3;
                for (std::size_t k = 0; k < steps; ++k) f.put(Line().reals(std::span<const double>(r + 3 * k, 3)));
                f.close();
                ++written;
            }
        } catch (const Error& e) {
            why = e.what();
        }
    }
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : dir.string() + ": cannot write the strain paths");
    MPI_Bcast(&written, 1, MPI_LONG, 0, PETSC_COMM_WORLD);
    sum_.recorded = written;
}

// The probe's mode coefficients, strain and stress at the end of a step.
void Problem::record_probe(double lambda) {
    probe_times_.push_back(lambda);
    const std::size_t q = *probe_point_;
    const std::size_t m = cell_of_point(q).material;
    const std::span<const double> xi = point_state(state_old_, m, q).first(idx(models_[m]->modes()));
    probe_xi_.emplace_back(xi.begin(), xi.end());
    probe_sigeps_.push_back({strain_[3 * q], stress_[3 * q], strain_[3 * q + 1], stress_[3 * q + 1],
                             strain_[3 * q + 2], stress_[3 * q + 2]});
}

void Problem::finish_results() {
    if (curve_) curve_->close();
    if (probe_point_) write_probe();
    publish_results(true);
    draw_curve();
}

// The probe's folder is a model folder with a run in it: microfields and cloudreel work there.
void Problem::write_probe() {
    std::error_code ec;
    const std::filesystem::path dir = folder_ / "probe";
    std::filesystem::create_directories(dir, ec);
    if (ec) fail_input(dir.string() + ": cannot create the probe folder: " + ec.message());
    const std::size_t q = *probe_point_;
    const LocalCell& lc = cell_of_point(q);
    // The model's own files only: not its training files or an earlier run's fields.
    const PointMaterial& material = *models_[lc.material];
    for (const auto& entry : std::filesystem::directory_iterator(material.folder())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !model_file(name, material.modes())) continue;
        std::filesystem::copy_file(entry.path(), dir / name, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) fail_input((dir / name).string() + ": cannot copy the model file: " + ec.message());
    }
    OutFile xi(dir / "xi.dat", &pieces_), se(dir / "sigeps.dat", &pieces_);
    for (const auto& row : probe_xi_) xi.put(Line().reals(row));
    for (const auto& row : probe_sigeps_) se.put(Line().reals(row));
    OutFile where(dir / "point.txt", &pieces_);
    where.put("# the integration point of the probe: x y, its element, the process that held it");
    where.put(Line() << geom_[q].x[0] << geom_[q].x[1] << static_cast<std::int32_t>(mesh_.cells[lc.cell].tag)
                     << static_cast<std::int32_t>(rank_));
    // The steps' times for microfields --times (column 2): the load factors.
    OutFile times(dir / "times.dat", &pieces_);
    times.put("# romfe2 " + c_.file.string() + ": per load step, the step and its load factor (the time of microfields --times)");
    for (std::size_t k = 0; k < probe_times_.size(); ++k)
        times.put(Line() << static_cast<std::int32_t>(k + 1) << probe_times_[k]);
    xi.close();
    se.close();
    where.close();
    times.close();
}

}  // namespace rom::fe2::problem
