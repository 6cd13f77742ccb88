#include "cell/periodic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

namespace rom::rve {

namespace {

/// Nodes of one edge sorted by their coordinate along the edge.
struct Edge {
    std::vector<std::pair<double, int>> nodes;  // (coordinate along the edge, node)

    void sort() { std::sort(nodes.begin(), nodes.end()); }
    /// The node at coordinate s within tol, or 0.
    int find(double s, double tol) const {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), std::make_pair(s - tol, 0));
        int best = 0;
        double dbest = tol;
        for (; it != nodes.end() && it->first <= s + tol; ++it) {
            const double d = std::fabs(it->first - s);
            if (best == 0 || d < dbest) best = it->second, dbest = d;
        }
        return best;
    }
};

/// Nodes of one face of a 3-D box, sorted by their two coordinates in it.
struct Face {
    std::vector<std::array<double, 2>> at;  // sorted with `node`
    std::vector<int> node;
    std::vector<std::pair<std::array<double, 2>, int>> raw;

    void sort() {
        std::sort(raw.begin(), raw.end());
        for (const auto& [c, k] : raw) at.push_back(c), node.push_back(k);
        raw.clear();
    }
    /// The node at (s, t) within tol in both, the nearest of those; 0 without one.
    int find(double s, double t, double tol) const {
        auto it = std::lower_bound(at.begin(), at.end(), std::array<double, 2>{s - tol, -INFINITY});
        int best = 0;
        double dbest = 0;
        for (; it != at.end() && (*it)[0] <= s + tol; ++it) {
            const double dt = std::fabs((*it)[1] - t);
            if (dt > tol) continue;
            const double d = std::max(std::fabs((*it)[0] - s), dt);
            if (best == 0 || d < dbest) best = node[static_cast<std::size_t>(it - at.begin())], dbest = d;
        }
        return best;
    }
    /// The node nearest to (s, t) and its distance in the face; 0 on an empty face.
    std::pair<int, double> nearest(double s, double t) const {
        int best = 0;
        double dbest = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            const double d = std::hypot(at[i][0] - s, at[i][1] - t);
            if (best == 0 || d < dbest) best = node[i], dbest = d;
        }
        return {best, dbest};
    }
};

std::string point_of(const Mesh& mesh, int k) {
    std::string s = "(";
    for (int d = 1; d <= mesh.kin.dim; ++d) s += (d > 1 ? ", " : "") + shortest(mesh.xx(d, k));
    return s + ")";
}

Periodicity find_periodicity_3d(const Mesh& mesh) {
    Periodicity p;
    const Box box = bounding_box(mesh);
    p.xmin = box.lo[0], p.ymin = box.lo[1], p.zmin = box.lo[2];
    p.lx = box.hi[0] - box.lo[0], p.ly = box.hi[1] - box.lo[1], p.lz = box.hi[2] - box.lo[2];
    if (!(p.lx > 0 && p.ly > 0 && p.lz > 0)) fail_input("nodes_micro.dat: the nodes do not span a three-dimensional cell");
    const double tol = 1e-8 * std::max({p.lx, p.ly, p.lz});
    if (p.lx <= 2 * tol || p.ly <= 2 * tol || p.lz <= 2 * tol)
        fail_input("nodes_micro.dat: the nodes span a cell of " + shortest(p.lx) + " by " + shortest(p.ly) + " by " +
                   shortest(p.lz) + ", too slender to pair its faces (tolerance " + shortest(tol) + ")");
    // Face pair d: the nodes at the least and the largest coordinate d,
    // placed by the other two coordinates (in increasing order).
    static constexpr int other[3][2] = {{2, 3}, {1, 3}, {1, 2}};
    static constexpr const char* low_name[3] = {"x = xmin", "y = ymin", "z = zmin"};
    static constexpr const char* high_name[3] = {"x = xmax", "y = ymax", "z = zmax"};
    std::array<Face, 3> low, high;
    auto on = [&](double v, double at) { return std::fabs(v - at) <= tol; };
    for (int k = 1; k <= mesh.numnp; ++k)
        for (std::size_t d = 0; d < 3; ++d) {
            const std::array<double, 2> c{mesh.xx(other[d][0], k), mesh.xx(other[d][1], k)};
            if (on(mesh.xx(static_cast<int>(d) + 1, k), box.lo[d])) low[d].raw.emplace_back(c, k);
            if (on(mesh.xx(static_cast<int>(d) + 1, k), box.hi[d])) high[d].raw.emplace_back(c, k);
        }
    for (std::size_t d = 0; d < 3; ++d) low[d].sort(), high[d].sort();
    auto unmatched = [&](int k, std::size_t d, bool from_low) {
        const Face& opposite = from_low ? high[d] : low[d];
        const char* face = from_low ? low_name[d] : high_name[d];
        const char* to = from_low ? high_name[d] : low_name[d];
        const auto [n, dist] = opposite.nearest(mesh.xx(other[d][0], k), mesh.xx(other[d][1], k));
        const std::string nearest =
            n == 0 ? std::string("; the face ") + to + " holds no node"
                   : "; the nearest node there is node " + std::to_string(n) + " at " + point_of(mesh, n) + ", " +
                         shortest(dist) + " away in the face (the pairing tolerance is " + shortest(tol) + ")";
        fail_input("nodes_micro.dat:" + std::to_string(k) + ": node " + std::to_string(k) + " at " + point_of(mesh, k) +
                   " on the face " + face + " has no partner on the face " + to + ": the mesh is not periodic" + nearest);
    };
    // Every face node needs a partner on the opposite face, in both directions.
    for (std::size_t d = 0; d < 3; ++d)
        for (std::size_t i = 0; i < low[d].node.size(); ++i) {
            const auto& c = low[d].at[i];
            if (high[d].find(c[0], c[1], tol) == 0) unmatched(low[d].node[i], d, true);
        }
    p.master.resize(static_cast<std::size_t>(mesh.numnp));
    for (int k = 1; k <= mesh.numnp; ++k) {
        int m = k;
        std::array<int, 5> chain{k, 0, 0, 0, 0};
        std::size_t moves = 0;
        for (;;) {  // xmax -> xmin, ymax -> ymin, zmax -> zmin; an edge takes two moves, a corner three
            if (moves == 4) {
                std::string nodes;
                for (const int c : chain) nodes += (nodes.empty() ? "" : " -> ") + std::to_string(c);
                fail_input("nodes_micro.dat:" + std::to_string(k) + ": the periodic partners of node " +
                           std::to_string(k) + " do not lead to a node inside the cell: " + nodes +
                           ": nodes on the faces lie on top of each other");
            }
            std::size_t d = 0;
            while (d < 3 && !on(mesh.xx(static_cast<int>(d) + 1, m), box.hi[d])) ++d;
            if (d == 3) break;
            const int q = low[d].find(mesh.xx(other[d][0], m), mesh.xx(other[d][1], m), tol);
            if (q == 0) unmatched(m, d, false);
            m = q;
            chain[++moves] = m;
        }
        p.master[static_cast<std::size_t>(k - 1)] = m;
        if (m != k) ++p.pairs;
    }
    p.fixed_node = p.master[0];
    std::vector<int> first(static_cast<std::size_t>(mesh.numnp), -1);
    for (int k = 1; k <= mesh.numnp; ++k)
        if (p.master[static_cast<std::size_t>(k - 1)] == k && k != p.fixed_node) {
            first[static_cast<std::size_t>(k - 1)] = p.nfree;
            p.nfree += 3;
        }
    p.dof.resize(3 * static_cast<std::size_t>(mesh.numnp));
    for (int k = 1; k <= mesh.numnp; ++k) {
        const int f = first[static_cast<std::size_t>(p.master[static_cast<std::size_t>(k - 1)] - 1)];
        for (std::size_t d = 0; d < 3; ++d) p.dof[3 * static_cast<std::size_t>(k - 1) + d] = f < 0 ? -1 : f + static_cast<int>(d);
    }
    return p;
}

}  // namespace

Periodicity find_periodicity(const Mesh& mesh) {
    if (mesh.kin.dim == 3) return find_periodicity_3d(mesh);
    require_plane_strain(mesh.kin, "the periodicity of the cell");
    Periodicity p;
    double xmax = mesh.xx(1, 1), ymax = mesh.xx(2, 1);
    p.xmin = xmax, p.ymin = ymax;
    for (int k = 1; k <= mesh.numnp; ++k) {
        p.xmin = std::min(p.xmin, mesh.xx(1, k)), xmax = std::max(xmax, mesh.xx(1, k));
        p.ymin = std::min(p.ymin, mesh.xx(2, k)), ymax = std::max(ymax, mesh.xx(2, k));
    }
    p.lx = xmax - p.xmin, p.ly = ymax - p.ymin;
    if (!(p.lx > 0 && p.ly > 0)) fail_input("nodes_micro.dat: the nodes do not span a two-dimensional cell");
    const double tol = 1e-8 * std::max(p.lx, p.ly);
    // Opposite edges closer than the tolerance (a node far outside the cell
    // stretches it) would put every node on both and pair nodes with
    // themselves.
    if (p.lx <= 2 * tol || p.ly <= 2 * tol) {
        // The node farthest from the median of the nodes is the one to look at.
        std::vector<double> xs(mesh.xx.span().size() / 2), ys(xs.size());
        for (int k = 1; k <= mesh.numnp; ++k) xs[static_cast<std::size_t>(k - 1)] = mesh.xx(1, k), ys[static_cast<std::size_t>(k - 1)] = mesh.xx(2, k);
        const auto mid = static_cast<std::ptrdiff_t>(xs.size() / 2);
        std::nth_element(xs.begin(), xs.begin() + mid, xs.end());
        std::nth_element(ys.begin(), ys.begin() + mid, ys.end());
        const double cx = xs[static_cast<std::size_t>(mid)], cy = ys[static_cast<std::size_t>(mid)];
        int far = 1;
        for (int k = 2; k <= mesh.numnp; ++k)
            if (std::max(std::fabs(mesh.xx(1, k) - cx), std::fabs(mesh.xx(2, k) - cy)) >
                std::max(std::fabs(mesh.xx(1, far) - cx), std::fabs(mesh.xx(2, far) - cy)))
                far = k;
        fail_input("nodes_micro.dat: the nodes span a cell of " + shortest(p.lx) + " by " + shortest(p.ly) +
                   ", too slender to pair its edges (tolerance " + shortest(tol) + "); node " + std::to_string(far) +
                   " at (" + shortest(mesh.xx(1, far)) + ", " + shortest(mesh.xx(2, far)) + ") lies at its far end");
    }

    Edge left, right, bottom, top;
    auto on = [&](double v, double edge) { return std::fabs(v - edge) <= tol; };
    for (int k = 1; k <= mesh.numnp; ++k) {
        const double x = mesh.xx(1, k), y = mesh.xx(2, k);
        if (on(x, p.xmin)) left.nodes.emplace_back(y, k);
        if (on(x, xmax)) right.nodes.emplace_back(y, k);
        if (on(y, p.ymin)) bottom.nodes.emplace_back(x, k);
        if (on(y, ymax)) top.nodes.emplace_back(x, k);
    }
    for (Edge* e : {&left, &right, &bottom, &top}) e->sort();

    // The report names the nearest node on the opposite edge, so that a
    // partner just outside the tolerance shows as such.
    auto unmatched = [&](int k, const char* edge, const char* other, const Edge& opposite, double s) {
        std::string nearest = "; the " + std::string(other) + " edge holds no node";
        if (!opposite.nodes.empty()) {
            auto it = std::lower_bound(opposite.nodes.begin(), opposite.nodes.end(), std::make_pair(s, 0));
            if (it == opposite.nodes.end() || (it != opposite.nodes.begin() && s - (it - 1)->first < it->first - s)) --it;
            const int n = it->second;
            nearest = "; the nearest node there is node " + std::to_string(n) + " at (" + shortest(mesh.xx(1, n)) + ", " +
                      shortest(mesh.xx(2, n)) + "), " + shortest(std::fabs(it->first - s)) +
                      " away along the edge (the pairing tolerance is " + shortest(tol) + ")";
        }
        fail_input("nodes_micro.dat:" + std::to_string(k) + ": node " + std::to_string(k) + " at (" +
                   shortest(mesh.xx(1, k)) + ", " + shortest(mesh.xx(2, k)) + ") on the " + edge +
                   " edge has no partner on the " + other + " edge: the mesh is not periodic" + nearest);
    };
    // Every edge node needs a partner on the opposite edge, in both directions.
    for (const auto& [y, k] : left.nodes)
        if (right.find(y, tol) == 0) unmatched(k, "left", "right", right, y);
    for (const auto& [x, k] : bottom.nodes)
        if (top.find(x, tol) == 0) unmatched(k, "bottom", "top", top, x);

    p.master.resize(static_cast<std::size_t>(mesh.numnp));
    for (int k = 1; k <= mesh.numnp; ++k) {
        int m = k;
        // A corner needs two moves; a chain that goes on (nodes of both
        // edges of a pair within the tolerance) would never end.
        std::array<int, 4> chain{k, 0, 0, 0};
        std::size_t moves = 0;
        for (;;) {  // right -> left, top -> bottom; a corner takes both moves
            if (moves == 3) {
                std::string nodes;
                for (const int c : chain) nodes += (nodes.empty() ? "" : " -> ") + std::to_string(c);
                fail_input("nodes_micro.dat:" + std::to_string(k) + ": the periodic partners of node " +
                           std::to_string(k) + " do not lead to a node inside the cell: " + nodes +
                           ": nodes on the edges lie on top of each other");
            }
            if (on(mesh.xx(1, m), xmax)) {
                const int q = left.find(mesh.xx(2, m), tol);
                if (q == 0) unmatched(m, "right", "left", left, mesh.xx(2, m));
                m = q;
            } else if (on(mesh.xx(2, m), ymax)) {
                const int q = bottom.find(mesh.xx(1, m), tol);
                if (q == 0) unmatched(m, "top", "bottom", bottom, mesh.xx(1, m));
                m = q;
            } else {
                break;
            }
            chain[++moves] = m;
        }
        p.master[static_cast<std::size_t>(k - 1)] = m;
        if (m != k) ++p.pairs;
    }
    p.fixed_node = p.master[0];
    // Unknowns of the master nodes, in node order; slaves share their master's.
    std::vector<int> first(static_cast<std::size_t>(mesh.numnp), -1);
    for (int k = 1; k <= mesh.numnp; ++k)
        if (p.master[static_cast<std::size_t>(k - 1)] == k && k != p.fixed_node) {
            first[static_cast<std::size_t>(k - 1)] = p.nfree;
            p.nfree += 2;
        }
    p.dof.resize(2 * static_cast<std::size_t>(mesh.numnp));
    for (int k = 1; k <= mesh.numnp; ++k) {
        const int f = first[static_cast<std::size_t>(p.master[static_cast<std::size_t>(k - 1)] - 1)];
        p.dof[2 * static_cast<std::size_t>(k - 1)] = f;
        p.dof[2 * static_cast<std::size_t>(k - 1) + 1] = f < 0 ? -1 : f + 1;
    }
    check_quadrilaterals(mesh, p.lx * p.ly);
    return p;
}

void check_quadrilaterals(const Mesh& mesh, double box) {
    if (mesh.kin.nen != 4) return;
    // Each corner of a counter-clockwise convex quadrilateral turns left; a
    // folded or self-crossing element solves to a wrong field, as the
    // Jacobian's sign changes inside it.
    double sum = 0.0;
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        double x[4], y[4];
        for (int a = 0; a < 4; ++a) x[a] = mesh.xx(1, mesh.els(a + 1, e)), y[a] = mesh.xx(2, mesh.els(a + 1, e));
        double area = 0.0;
        for (int a = 0; a < 4; ++a) area += x[a] * y[(a + 1) % 4] - x[(a + 1) % 4] * y[a];
        area *= 0.5;
        // A Jacobian not positive at a Gauss point is the solver's to report.
        bool gauss_positive = true;
        for (const double xi : {-0.5773502691896258, 0.5773502691896258})
            for (const double eta : {-0.5773502691896258, 0.5773502691896258}) {
                const double dxi[4] = {-(1 - eta), 1 - eta, 1 + eta, -(1 + eta)};
                const double deta[4] = {-(1 - xi), -(1 + xi), 1 + xi, 1 - xi};
                double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
                for (int a = 0; a < 4; ++a)
                    j11 += dxi[a] * x[a], j12 += deta[a] * x[a], j21 += dxi[a] * y[a], j22 += deta[a] * y[a];
                gauss_positive = gauss_positive && j11 * j22 - j12 * j21 > 0;
            }
        if (!gauss_positive) continue;
        const std::string el = "elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e);
        for (int a = 0; a < 4; ++a) {
            const int b = (a + 1) % 4, c = (a + 2) % 4;
            const double turn = (x[b] - x[a]) * (y[c] - y[b]) - (y[b] - y[a]) * (x[c] - x[b]);
            if (!(turn > 0))
                fail_input(el + " is not convex at node " + std::to_string(mesh.els(b + 1, e)) +
                           " (its corner there does not turn counter-clockwise)");
        }
        sum += area;
    }
    // Elements that cover a part of the cell twice: their areas add up to
    // more than the cell's.
    if (sum > box * (1.0 + 1e-9))
        fail_input("elements_micro.dat: the elements' areas sum to " + shortest(sum) + ", more than the cell's " +
                   shortest(box) + ": elements overlap");
}

}  // namespace rom::rve
