// What a run writes: the curve (curve.dat, its gnuplot script and picture),
// the fields of the steps (a grid piece per process through fe2/output.h,
// their collection through toolkit/vtkio) and the probe's folder.
#include <algorithm>
#include <cmath>
#include <limits>

#include "toolkit/error.h"
#include "toolkit/gnuplot.h"
#include "toolkit/vtkio.h"
#include "fe2/output.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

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
        if (ec) why = folder_.string() + ": cannot create the output folder: " + ec.message();
    }
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : folder_.string() + ": cannot create the output folder");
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

// The curve's row of a step, kept in the summary and written by process 0.
void Problem::curve_row(int step, double lambda) {
    std::vector<double> local(4 * groups_.size(), 0.0), all(local.size(), 0.0);
    const PetscScalar* fi = nullptr;
    const PetscScalar* uv = nullptr;
    PK(VecGetArrayRead(fint_, &fi));
    PK(VecGetArrayRead(u_, &uv));
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (const PetscInt n : groups_[g].owned_nodes)
            for (std::size_t d = 0; d < 2; ++d) {
                const std::size_t r = idx(2 * n) + d;
                local[4 * g + d] += fi[r];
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
    curve_ = std::make_unique<OutFile>(folder_ / "curve.dat");
    curve_->put("# romfe2 " + c_.file.string() + ": per load step, the forces on and the mean displacement of every");
    curve_->put("# group with a boundary condition (forces: the sum of the internal nodal forces of its nodes,");
    curve_->put("# the reaction where the displacement is prescribed; per unit thickness)");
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
    s += "set xlabel 'mean displacement'\nset ylabel 'force per unit thickness'\n";
    s += "set title '" + c_.file.filename().string() + "' noenhanced\n";
    std::string plots;
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t d = 0; d < 2; ++d) {
            const std::size_t fc = 3 + 4 * g + d, uc = fc + 2;
            if (!driven[g][d]) continue;
            plots += std::string(plots.empty() ? "plot " : ", \\\n     ") + "'curve.dat' using " + std::to_string(uc) + ":" +
                     std::to_string(fc) + " with linespoints pointtype 7 pointsize 0.6 title '" + groups_[g].name +
                     (d == 0 ? " x" : " y") + "' noenhanced";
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
        its{"reduced_newton_iterations", 1, {}, vtk::Type::Int32}, part{"partition", 1, {}, vtk::Type::Int32};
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
    }
    for (FieldArray* f : {&eps, &sig, &alpha, &its, &part}) g.cell_data.push_back(std::move(*f));
    const vtk::Encoding encoding = opts_.encoding.value_or(c_.encoding);
    if (size_ == 1) {
        write_vtu(folder_ / (stem + ".vtu"), g, encoding);
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".vtu");
    } else {
        write_vtu(folder_ / (stem + "_" + std::to_string(rank_) + ".vtu"), g, encoding);
        if (rank_ == 0) {
            std::vector<std::string> pieces;
            for (int r = 0; r < size_; ++r) pieces.push_back(stem + "_" + std::to_string(r) + ".vtu");
            write_pvtu(folder_ / (stem + ".pvtu"), g, pieces, encoding);
        }
        pvd_times_.push_back(lambda);
        pvd_files_.push_back(stem + ".pvtu");
    }
    if (rank_ == 0) vtk::write_pvd(folder_ / "fe2.pvd", pvd_files_, pvd_times_);
}

// The probe's mode coefficients, strain and stress at the end of a step.
void Problem::record_probe() {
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
    const std::filesystem::path& model = models_[lc.material]->folder();
    for (const auto& entry : std::filesystem::directory_iterator(model)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "xi.dat" || name == "sigeps.dat") continue;
        std::filesystem::copy_file(entry.path(), dir / name, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) fail_input((dir / name).string() + ": cannot copy the model file: " + ec.message());
    }
    OutFile xi(dir / "xi.dat"), se(dir / "sigeps.dat");
    for (const auto& row : probe_xi_) xi.put(Line().reals(row));
    for (const auto& row : probe_sigeps_) se.put(Line().reals(row));
    OutFile where(dir / "point.txt");
    where.put("# the integration point of the probe: x y, its element, the process that held it");
    where.put(Line() << geom_[q].x[0] << geom_[q].x[1] << static_cast<std::int32_t>(mesh_.cells[lc.cell].tag)
                     << static_cast<std::int32_t>(rank_));
    xi.close();
    se.close();
    where.close();
}

}  // namespace rom::fe2::problem
