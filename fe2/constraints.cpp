// The boundary conditions on the physical groups: the prescribed rows (a
// displacement component, or u = eps . x) with the check that two conditions
// on a node agree, the nodal forces of the tractions, the groups the curve
// sums over, and the constrained rows of the residual and of the predictor.
#include <algorithm>
#include <cmath>
#include <map>

#include "toolkit/error.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

double Problem::prescribed(const BoundaryCondition& bc, int d, int n) const {
    if (!bc.strain) return d == 0 ? *bc.ux : *bc.uy;
    const auto& x = mesh_.x[idx(n)];
    const auto& e = *bc.strain;
    return d == 0 ? e[0] * x[0] + e[2] * x[1] : e[2] * x[0] + e[1] * x[1];
}

void Problem::setup_constraints() {
    std::map<PetscInt, std::size_t> by_row;  // every constrained row and its boundary condition
    tractions_.assign(c_.bcs.size(), {});
    std::vector<std::string> group_names;
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        const BoundaryCondition& bc = c_.bcs[b];
        const PhysicalGroup* g = mesh_.group(bc.group);
        if (!g || g->dim > 1) {
            std::string known;
            for (const PhysicalGroup& o : mesh_.groups)
                if (o.dim <= 1) known += (known.empty() ? "" : ", ") + o.name;
            fail_input(c_.where(bc.line) + ": boundary condition on '" + bc.group + "': " + mesh_.file.string() +
                       (g ? " has it as a surface; boundary conditions go on physical curves or points"
                          : " has no physical curve or point of that name") +
                       " (curves and points: " + (known.empty() ? "none" : known) + ")");
        }
        const std::vector<int> nodes = mesh_.group_nodes(*g);
        if (nodes.empty()) fail_input(c_.where(bc.line) + ": group '" + bc.group + "' has no elements in " + mesh_.file.string());
        for (const int n : nodes)
            if (gid_[idx(n)] < 0)
                fail_input(c_.where(bc.line) + ": group '" + bc.group + "': node " + std::to_string(mesh_.node_tag[idx(n)]) +
                           " of " + mesh_.file.string() + " belongs to no triangle or quadrilateral");
        if (std::find(group_names.begin(), group_names.end(), bc.group) == group_names.end()) {
            group_names.push_back(bc.group);
            GroupSum s;
            s.name = bc.group;
            s.total_nodes = static_cast<long>(nodes.size());
            for (const int n : nodes)
                if (owner_[idx(n)] == rank_) s.owned_nodes.push_back(gid_[idx(n)] - first_owned_);
            groups_.push_back(std::move(s));
        }
        if (bc.traction) {
            std::vector<double>& f = tractions_[b];
            f.assign(idx(2 * owned_), 0.0);
            const auto add = [&](int n, double share) {
                if (owner_[idx(n)] != rank_) return;
                const std::size_t r = owned_node_row(idx(n));
                f[r] += (*bc.traction)[0] * share;
                f[r + 1] += (*bc.traction)[1] * share;
            };
            for (const MeshElement* e : mesh_.group_elements(*g)) {
                if (e->nen == 1) {
                    add(e->n[0], 1.0);  // a point carries the force itself
                    continue;
                }
                const auto& a = mesh_.x[idx(e->n[0])];
                const auto& z = mesh_.x[idx(e->n[1])];
                const double L = std::hypot(z[0] - a[0], z[1] - a[1]);
                add(e->n[0], 0.5 * L);
                add(e->n[1], 0.5 * L);
            }
            continue;
        }
        for (int d = 0; d < 2; ++d) {
            if (!(d == 0 ? bc.ux : bc.uy) && !bc.strain) continue;
            // Every process checks every node, so that a contradiction stops all of them alike.
            for (const int n : nodes) {
                const PetscInt row = 2 * gid_[idx(n)] + d;
                const double v = prescribed(bc, d, n);
                const auto [it, fresh] = by_row.emplace(row, b);
                if (!fresh) {
                    const BoundaryCondition& ob = c_.bcs[it->second];
                    if (prescribed(ob, d, n) != v || ob.amplitude != bc.amplitude)
                        fail_input(c_.where(bc.line) + ": the " + (d == 0 ? "ux" : "uy") + " of '" + bc.group +
                                   "' contradicts the one of '" + ob.group + "' at " + c_.where(ob.line) + " (node " +
                                   std::to_string(mesh_.node_tag[idx(n)]) + " is in both)");
                    continue;
                }
                if (owner_[idx(n)] == rank_) constraints_.push_back({row, b, v});
            }
        }
    }
    check_held(by_row);
}

// Refuses a part its constraints do not hold against rigid motion (the
// tangent would be singular and every increment fail), and warns of a
// traction on a degree of freedom a displacement prescribes (the reaction
// takes it). Every process sees every constrained row.
void Problem::check_held(const std::map<PetscInt, std::size_t>& by_row) {
    std::vector<int> node_of(idx(2 * static_cast<int>(gid_.size())), -1);
    for (std::size_t n = 0; n < gid_.size(); ++n)
        if (gid_[n] >= 0) node_of[idx(2 * gid_[n])] = node_of[idx(2 * gid_[n] + 1)] = static_cast<int>(n);
    // Rigid motions u = (tx - t y, ty + t x): each ux row fixes tx - t y, each uy row ty + t x.
    bool ux = false, uy = false, turn = false;
    double y0 = 0, x0 = 0;
    bool have_y = false, have_x = false;
    for (const auto& [row, b] : by_row) {
        const auto& p = mesh_.x[idx(node_of[idx(row)])];
        if (row % 2 == 0) {
            ux = true;
            if (have_y && p[1] != y0) turn = true;
            y0 = p[1], have_y = true;
        } else {
            uy = true;
            if (have_x && p[0] != x0) turn = true;
            x0 = p[0], have_x = true;
        }
    }
    if (!ux || !uy || !turn)
        fail_input(c_.file.string() + ": the boundary conditions do not hold the part against rigid motion: " +
                   (!ux ? "no ux is prescribed (it may move along x)"
                    : !uy ? "no uy is prescribed (it may move along y)"
                          : "it may turn about a point (prescribe ux at two heights or uy at two abscissae)") +
                   "; its tangent would be singular");
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        const BoundaryCondition& bc = c_.bcs[b];
        if (!bc.traction) continue;
        for (const int n : mesh_.group_nodes(*mesh_.group(bc.group)))
            for (int d = 0; d < 2; ++d) {
                if ((*bc.traction)[static_cast<std::size_t>(d)] == 0) continue;
                const auto it = by_row.find(2 * gid_[idx(n)] + d);
                if (it == by_row.end()) continue;
                const BoundaryCondition& ob = c_.bcs[it->second];
                out_.put(Line() << "romfe2: warning: " + c_.where(bc.line) + ": the traction on '" + bc.group +
                                       "' acts on the " + (d == 0 ? "ux" : "uy") + " of node " +
                                       std::to_string(mesh_.node_tag[idx(n)]) + ", which '" + ob.group + "' at " +
                                       c_.where(ob.line) + " prescribes: the reaction takes it there");
                goto next;  // one warning per traction
            }
    next:;
    }
}

// The tractions' nodal forces at load factor lambda.
void Problem::external_forces(double lambda) {
    PK(VecSet(fext_, 0.0));
    PetscScalar* fe = nullptr;
    PK(VecGetArray(fext_, &fe));
    for (std::size_t b = 0; b < c_.bcs.size(); ++b) {
        if (tractions_[b].empty()) continue;
        const double a = c_.amplitude(c_.bcs[b], lambda);
        for (std::size_t r = 0; r < tractions_[b].size(); ++r) fe[r] += a * tractions_[b][r];
    }
    PK(VecRestoreArray(fext_, &fe));
}

// Every constrained row r of `out` set to value(in[r], its constraint).
template <class Value>
void Problem::constrained_rows(Vec out, Vec in, Value value) {
    PetscScalar* o = nullptr;
    const PetscScalar* i = nullptr;
    PK(VecGetArray(out, &o));
    PK(VecGetArrayRead(in, &i));
    for (const Constraint& k : constraints_) {
        const std::size_t r = owned_row(k.row);
        o[r] = value(i[r], k);
    }
    PK(VecRestoreArrayRead(in, &i));
    PK(VecRestoreArray(out, &o));
}

// Constrained rows of the residual: the distance from the prescribed value.
void Problem::constrained_residual(Vec x, Vec f) {
    if (constraints_.empty()) return;
    constrained_rows(f, x, [&](double xr, const Constraint& k) {
        return xr - k.value * c_.amplitude(c_.bcs[k.bc], lambda_trial_);
    });
}

// The predictor's lift: the increments of the constrained values, which are
// minus the residual `f` in their rows.
void Problem::constrained_lift(Vec f) {
    PK(VecSet(lift_, 0.0));
    constrained_rows(lift_, f, [](double fr, const Constraint&) { return -fr; });
}

// The constrained values of x_ exactly at load factor lambda (an iterative
// solve leaves them near).
void Problem::impose_constrained(double lambda) {
    PetscScalar* xv = nullptr;
    PK(VecGetArray(x_, &xv));
    for (const Constraint& k : constraints_) xv[owned_row(k.row)] = k.value * c_.amplitude(c_.bcs[k.bc], lambda);
    PK(VecRestoreArray(x_, &xv));
}

}  // namespace rom::fe2::problem
