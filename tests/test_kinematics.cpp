// The kinematics value and the laws' convention: the two descriptions, the
// embeddings of a state in the six components, and the paths that have no
// version for a kinematics yet refusing it by name.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/kinematics.h"
#include "toolkit/mandel.h"
#include "toolkit/stndrdferoutns.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "cell/periodic.h"
#include "fields/fields.h"
#include "reduced/point.h"
#include "testutil.h"

namespace {

using rom::Kinematics;
using romtest::thrown;

// The common end of the refusal; the caller's text for what was refused goes in front of it.
const std::string unsupported = ": 3-D cells of 8-node hexahedra are not supported yet (only plane-strain cells of "
                                "4-node quadrilaterals)";

TEST(Kinematics, TheTwoDescriptions) {
    constexpr Kinematics p = Kinematics::plane_strain_quad4(), s = Kinematics::solid_hex8();
    // Checked while compiling, which also proves that the values are usable as constants. The
    // unknowns of an element are nodes times dimensions: 4 * 2 = 8 here and 8 * 3 = 24 for the
    // hexahedron.
    static_assert(p.dim == 2 && p.ncomp == 3 && p.nen == 4 && p.ngauss == 4 && p.element_dofs() == 8);
    static_assert(s.dim == 3 && s.ncomp == 6 && s.nen == 8 && s.ngauss == 8 && s.element_dofs() == 24);
    static_assert(rom::kinematics_for<2> == p && rom::kinematics_for<3> == s && !(p == s));
    // `slot` gives, for each component a cell stores, its place among the laws' six. The plane
    // shear is stored third but belongs at index 5; -1 fills the entries that have no component.
    EXPECT_EQ(p.slot, (std::array<int, 6>{0, 1, 5, -1, -1, -1}));
    EXPECT_EQ(s.slot, (std::array<int, 6>{0, 1, 2, 3, 4, 5}));
    // The same mapping is defined twice, as a run-time value and as a compile-time template, and
    // the two must agree or strains would reach the laws in the wrong place.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.slot[c], rom::mandel::Embedding<2>::slot[c]);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(s.slot[c], rom::mandel::Embedding<3>::slot[c]);
    EXPECT_EQ(Kinematics::of(2, 4), p);
    EXPECT_EQ(Kinematics::of(3, 8), s);
    // Six nodes in three dimensions match no supported element, so the lookup must refuse them as
    // an input error instead of returning the nearest fit.
    const rom::Error e = thrown([] { Kinematics::of(3, 6); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    EXPECT_EQ(std::string(e.what()), "no element of 6 nodes in 3 dimensions: the models have 4-node quadrilaterals "
                                     "(plane strain) or 8-node hexahedra, 4-node or 10-node tetrahedra (3-D)");
    EXPECT_EQ(p.name(), "plane-strain cells of 4-node quadrilaterals");
    EXPECT_EQ(s.name(), "3-D cells of 8-node hexahedra");
    EXPECT_NO_THROW(rom::require_plane_strain(p, "x"));
    EXPECT_EQ(std::string(thrown([&] { rom::require_plane_strain(s, "the thing"); }).what()), "the thing" + unsupported);
}

TEST(Kinematics, GaussPointsLieNextToTheirNodes) {
    const Kinematics p = Kinematics::plane_strain_quad4(), s = Kinematics::solid_hex8();
    // The coordinate of the two-point Gauss rule, 1 / sqrt(3) or about 0.577, is compared through
    // its square.
    const double a = rom::gauss_a;
    EXPECT_NEAR(a * a, 1.0 / 3.0, 1e-16);
    // Points are numbered from 1 in the order of the nodes: point 3 of the quadrilateral lies
    // towards its corner (1, 1). A plane point still has three coordinates, the last being 0.
    EXPECT_EQ(rom::gauss_point(p, 1), (std::array<double, 3>{-a, -a, 0.0}));
    EXPECT_EQ(rom::gauss_point(p, 3), (std::array<double, 3>{a, a, 0.0}));
    EXPECT_EQ(rom::gauss_point(s, 4), (std::array<double, 3>{-a, a, -a}));
    EXPECT_EQ(rom::gauss_point(s, 7), (std::array<double, 3>{a, a, a}));
    // The cell code has its own function for the plane points; it must return the same values
    // exactly, since results stored per point would otherwise refer to different places.
    for (int g = 1; g <= 4; ++g) EXPECT_EQ(rom::rve::gauss_point(g), rom::gauss_point(p, g));
}

// The tetrahedra: their values, names and Gauss rules; the hexahedron's and
// the quadrilateral's rules are gauss_point's points with weight 1.
TEST(Kinematics, Tetrahedra) {
    constexpr Kinematics t4 = Kinematics::solid_tet4(), t10 = Kinematics::solid_tet10(), s = Kinematics::solid_hex8();
    static_assert(t4.dim == 3 && t4.ncomp == 6 && t4.nen == 4 && t4.ngauss == 1 && t4.element_dofs() == 12);
    static_assert(t10.dim == 3 && t10.ncomp == 6 && t10.nen == 10 && t10.ngauss == 4 && t10.element_dofs() == 30);
    EXPECT_EQ(t4.slot, s.slot);
    EXPECT_EQ(t10.slot, s.slot);
    EXPECT_EQ(Kinematics::of(3, 4), t4);
    EXPECT_EQ(Kinematics::of(3, 10), t10);
    EXPECT_EQ(t4.name(), "3-D cells of 4-node tetrahedra");
    EXPECT_EQ(t10.name(), "3-D cells of 10-node tetrahedra");
    EXPECT_EQ(std::string(thrown([&] { rom::require_plane_strain(t10, "the thing"); }).what()),
              "the thing: 3-D cells of 10-node tetrahedra are not supported yet (only plane-strain cells of 4-node "
              "quadrilaterals)");

    // Fatal assertion on the count first, because the loop then indexes the rule's arrays with it.
    // Points are numbered from 1, the arrays from 0.
    for (const Kinematics k : {Kinematics::plane_strain_quad4(), s}) {
        const rom::GaussRule r = rom::gauss_rule(k);
        ASSERT_EQ(r.n, k.ngauss);
        for (int g = 1; g <= r.n; ++g) {
            EXPECT_EQ(r.xi[g - 1], rom::gauss_point(k, g));
            EXPECT_EQ(r.w[g - 1], 1.0);
        }
    }
    const rom::GaussRule r4 = rom::gauss_rule(t4), r10 = rom::gauss_rule(t10);
    ASSERT_EQ(r4.n, 1);
    // The single point is the centroid and its weight is the volume of the unit tetrahedron, 1/6.
    EXPECT_EQ(r4.xi[0], (std::array<double, 3>{0.25, 0.25, 0.25}));
    EXPECT_EQ(r4.w[0], 1.0 / 6.0);
    ASSERT_EQ(r10.n, 4);
    EXPECT_EQ(rom::gauss_point(t4, 1), r4.xi[0]);
    // Degree 2: exact for every monomial of the unit tetrahedron up to x^2
    // (the integral of x^a y^b z^c is a! b! c! / (a + b + c + 3)!).
    struct Monomial {
        int a, b, c;
        double integral;
    };
    // The expected values come from the formula above: for x^2 it gives 2! / 5! = 2/120 = 1/60,
    // and for x y 1 / 5! = 1/120. The constant checks that the weights add up to the volume.
    for (const Monomial m : {Monomial{0, 0, 0, 1.0 / 6}, {1, 0, 0, 1.0 / 24}, {0, 0, 1, 1.0 / 24}, {2, 0, 0, 1.0 / 60},
                             {1, 1, 0, 1.0 / 120}, {0, 1, 1, 1.0 / 120}, {0, 0, 2, 1.0 / 60}}) {
        double sum = 0;
        for (int g = 0; g < 4; ++g) {
            const auto& x = r10.xi[g];
            EXPECT_EQ(rom::gauss_point(t10, g + 1), x);
            sum += r10.w[g] * std::pow(x[0], m.a) * std::pow(x[1], m.b) * std::pow(x[2], m.c);
        }
        EXPECT_NEAR(sum, m.integral, 1e-16) << m.a << m.b << m.c;
    }
    // Point g next to corner g: the barycentric coordinate of corner g is the largest.
    for (int g = 0; g < 4; ++g) {
        const auto& x = r10.xi[g];
        // The coordinate of the first corner is what the other three leave of 1, so the four sum
        // to 1 and the largest one tells which corner is closest.
        const double bary[4] = {1 - x[0] - x[1] - x[2], x[0], x[1], x[2]};
        for (int c = 0; c < 4; ++c) {
            if (c != g) {
                EXPECT_GT(bary[g], bary[c]);
            }
        }
    }
}

// The shape functions in the local order the cells use (gmshmesh.h maps
// gmsh's to it): each is 1 at its own node and 0 at the others, the values
// sum to 1, and the derivatives are those of the values (central
// differences).
TEST(Kinematics, ShapeFunctionsOfTheSolidsAtTheirNodes) {
    struct Element {
        int nen;
        std::vector<std::array<double, 3>> nodes;
    };
    // The ten-node element lists its four corners and then the middles of the edges 1-2, 2-3, 1-3,
    // 1-4, 2-4 and 3-4. The hexahedron goes round the bottom face and then round the top, on
    // coordinates from -1 to 1 where the tetrahedra use 0 to 1.
    const Element elements[] = {
        {4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {10,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0.5}, {0.5, 0, 0.5},
          {0, 0.5, 0.5}}},
        {8,
         {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
    };
    for (const Element& el : elements) {
        // Four numbers for each node: the derivatives in the three directions, then the value at
        // offset 3.
        std::vector<double> shp(static_cast<std::size_t>(4 * el.nen));
        for (int b = 0; b < el.nen; ++b) {
            rom::getshpxi(3, el.nen, 1, std::span<const double, 3>(el.nodes[b]), shp);
            double sum = 0;
            for (int a = 0; a < el.nen; ++a) {
                // Exact equality is reasonable here, because the nodes' coordinates are 0, 0.5 and
                // 1 in size and the products involve no rounding.
                EXPECT_EQ(shp[4 * a + 3], a == b ? 1.0 : 0.0) << el.nen << " node " << b + 1 << " function " << a + 1;
                sum += shp[4 * a + 3];
            }
            EXPECT_EQ(sum, 1.0);
        }
        // A point inside all three elements, since the coordinates sum to 0.71, below 1, and
        // without symmetry, so that swapped directions or nodes show.
        const std::array<double, 3> x{0.21, 0.17, 0.33};
        rom::getshpxi(3, el.nen, 1, x, shp);
        // The functions are at most quadratic along each axis, so a central difference has no
        // truncation error. What is left is round-off of about 1e-16 / 1e-6 = 1e-10, well within
        // the tolerance of 1e-8.
        const double h = 1e-6;
        for (int d = 0; d < 3; ++d) {
            std::array<double, 3> xp = x, xm = x;
            xp[d] += h;
            xm[d] -= h;
            std::vector<double> sp(shp.size()), sm(shp.size());
            rom::getshpxi(3, el.nen, 1, xp, sp);
            rom::getshpxi(3, el.nen, 1, xm, sm);
            for (int a = 0; a < el.nen; ++a)
                EXPECT_NEAR(shp[4 * a + d], (sp[4 * a + 3] - sm[4 * a + 3]) / (2 * h), 1e-8) << el.nen << " " << a + 1;
        }
    }
}

TEST(Mandel, ConstantsAndEmbeddings) {
    using namespace rom::mandel;
    EXPECT_EQ(sqrt2, std::sqrt(2.0));
    EXPECT_EQ(inv_sqrt2, std::sqrt(0.5));
    const double v[3] = {1.5, -2.5, 3.5};
    double e6[6];
    // Filled with 9 so that a component which `to_law` forgets to set to zero is noticed.
    std::fill(e6, e6 + 6, 9.0);
    to_law<2>(v, e6);
    EXPECT_EQ(std::vector<double>(e6, e6 + 6), (std::vector<double>{1.5, -2.5, 0, 0, 0, 3.5}));
    // The comparison above takes -0.0 for 0, so the sign is checked separately.
    EXPECT_FALSE(std::signbit(e6[2]) || std::signbit(e6[3]) || std::signbit(e6[4]));
    double back[3];
    from_law<2>(e6, back);
    EXPECT_EQ(std::vector<double>(back, back + 3), std::vector<double>(v, v + 3));
    const double w[6] = {1, 2, 3, 4, 5, 6};
    double w6[6], w3[6];
    to_law<3>(w, w6);
    from_law<3>(w6, w3);
    EXPECT_EQ(std::vector<double>(w6, w6 + 6), std::vector<double>(w, w + 6));
    EXPECT_EQ(std::vector<double>(w3, w3 + 6), std::vector<double>(w, w + 6));

    std::array<double, 36> c6{};
    // Each entry holds its own position, so a value read back tells where it came from.
    for (int k = 0; k < 36; ++k) c6[static_cast<std::size_t>(k)] = k;  // entry (i, j) = i + 6 j
    double c3[9], c66[36];
    tangent_from_law<2>(c6.data(), c3);
    // The rows and columns that a plane state occupies among the six. For i = 2 and j = 1 the
    // result must be 5 + 6 * 1 = 11, the shear row of the second column.
    const int r[3] = {0, 1, 5};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c3[i + 3 * j], r[i] + 6 * r[j]);
    tangent_from_law<3>(c6.data(), c66);
    EXPECT_EQ(std::memcmp(c66, c6.data(), sizeof c66), 0);
}

// A mesh of one hexahedron: no path of the cell has a 3-D version yet.
TEST(Kinematics, CellPathsTakeTheSolid) {
    rom::rve::Mesh mesh;
    mesh.kin = Kinematics::solid_hex8();
    mesh.numnp = 8, mesh.numel = 1, mesh.nph = 1;
    mesh.xx = rom::Table<double>(3, 8);
    mesh.els = rom::Table<std::int32_t>(8, 1);
    mesh.mat = rom::Table<std::int32_t>(1);
    // Nodes 1 to 4 go counter-clockwise round the bottom face and 5 to 8 lie above them in the
    // same order; the tables count from 1 while `c` counts from 0.
    for (int a = 1; a <= 8; ++a) {
        const int c = a - 1;
        mesh.xx(1, a) = (c == 1 || c == 2 || c == 5 || c == 6) ? 1.0 : 0.0;
        mesh.xx(2, a) = (c == 2 || c == 3 || c == 6 || c == 7) ? 1.0 : 0.0;
        mesh.xx(3, a) = c >= 4 ? 1.0 : 0.0;
        mesh.els(a, 1) = a;
    }
    mesh.mat(1) = 1;
    EXPECT_NO_THROW(rom::rve::check_mesh(mesh));
    // The one cube is periodic with itself: its eight corners are one node
    // (the fixed one), so the cell has no unknowns and its strain is the
    // macroscopic one.
    const rom::rve::Periodicity p = rom::rve::find_periodicity(mesh);
    EXPECT_EQ(p.nfree, 0);
    // Eight corners reduced to one node leave seven that are tied to it.
    EXPECT_EQ(p.pairs, 7);
    // For a solid the field `area` carries the volume, here that of the unit cube.
    EXPECT_EQ(rom::rve::element_geometry(mesh).area, 1.0);
    rom::rve::SolverOptions opts;
    opts.laws = {rom::PhaseLaw::builtin_elastic()};
    rom::rve::FullField ff(mesh, opts);
    const double e[6] = {0.001, -0.002, 0.0005, 0.0003, -0.0004, 0.0002};
    const rom::rve::StepResult r = ff.solve_step(rom::rve::StateVec(std::span<const double>(e, 6)), 1, rom::Console());
    for (std::size_t c = 0; c < 6; ++c) {
        const double tr = e[0] + e[1] + e[2];
        // The expected stress is 2 * mu * e + lambda * tr(e), with both constants 120000 and the
        // trace on the normal components only. The first component gives 240000 * 0.001 + 120000 *
        // -0.0005 = 180. Shears take the same factor 2 * mu, as the components are scaled that
        // way.
        EXPECT_NEAR(r.sig[c], 2 * 120000.0 * e[c] + (c < 3 ? 120000.0 * tr : 0.0), 1e-9) << c;
    }
    // A plane-strain triple is no state of this cell.
    EXPECT_EQ(std::string(thrown([&] { ff.solve_step(rom::rve::Vec3{0.001, 0, 0}, 2, rom::Console()); }).what()),
              "a macroscopic strain of 3 components for 3-D cells of 8-node hexahedra, which take 6");
}

// A one-phase plane model with one mode, and the same as a 3-D model whose
// out-of-plane components are zero.
rom::microstrctrvs plane_model() {
    rom::microstrctrvs m;
    m.nn = 1, m.nph = 1;
    m.vf = rom::Table<double>(1);
    m.vf(1) = 1.0;
    m.phsvrs.resize(1);
    rom::Phsvrstpe& ph = m.phase(1);
    ph.M = 2;
    ph.aa = rom::Table<double>(2, 3, 1);
    ph.WW = rom::Table<double>(2);
    const double a[3] = {1.0, 0.5, 0.25};
    // The second sample point gets -0.5 times the first, so with weights 1/3 and 2/3 the mode
    // averages to zero: 1/3 * 1 - 2/3 * 0.5 = 0.
    for (int j = 1; j <= 3; ++j) (*ph.aa)(1, j, 1) = a[j - 1], (*ph.aa)(2, j, 1) = -0.5 * a[j - 1];
    (*ph.WW)(1) = 1.0 / 3.0, (*ph.WW)(2) = 2.0 / 3.0;
    m.laws = {rom::PhaseLaw::builtin_plastic()};
    // Set by hand because the model is built in memory and no loader has run.
    m.loaded = true;
    return m;
}

TEST(Kinematics, PointOfASolidModelGivesThePlaneBits) {
    const rom::microstrctrvs plane = plane_model();
    rom::microstrctrvs solid = plane;
    solid.kin = Kinematics::solid_hex8();
    // The plane modal strains move into the six-component table at the places given by `slot`; the
    // extra 1 is there because `slot` counts from 0 and the tables from 1.
    rom::Table<double> a6(2, 6, 1);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j) a6(i, plane.kin.slot[static_cast<std::size_t>(j - 1)] + 1, 1) = (*plane.phase(1).aa)(i, j, 1);
    solid.phase(1).aa = a6;

    rom::PointWorkspace w2(plane), w3(solid);
    // A workspace is sized for the model it was built from, and `fits` must notice that the solid
    // needs larger arrays although modes and sample points are equal in number.
    EXPECT_FALSE(w2.fits(solid));
    std::vector<double> s2(rom::point_state_size(plane)), s3(rom::point_state_size(solid));
    rom::point_initial_state(plane, s2);
    rom::point_initial_state(solid, s3);
    // The load rises to its full value and then drops to 0.4, so that unloading after plastic flow
    // is compared as well. Both states are updated in place and carry the history from one step to
    // the next.
    for (const double t : {0.2, 0.6, 1.0, 0.4}) {
        const std::array<double, 3> e2{2e-3 * t, -1e-3 * t, 4e-3 * t};
        const std::array<double, 6> e3{e2[0], e2[1], 0, 0, 0, e2[2]};
        std::array<double, 3> sig2{};
        std::array<double, 9> c2{};
        std::array<double, 6> sig3{};
        std::array<double, 36> c3{};
        ASSERT_EQ(rom::integrate_point(plane, e2, s2, s2, sig2, c2, w2, rom::Console()), rom::PointStatus::converged);
        ASSERT_EQ(rom::integrate_point(solid, e3, s3, s3, sig3, c3, w3, rom::Console()), rom::PointStatus::converged);
        const int r[3] = {0, 1, 5};
        for (int i = 0; i < 3; ++i) {
            // Compared without a tolerance: with the out-of-plane components at zero, the solid
            // must go through the same arithmetic as the plane model.
            EXPECT_EQ(sig3[static_cast<std::size_t>(r[i])], sig2[static_cast<std::size_t>(i)]);
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(c3[static_cast<std::size_t>(r[i] + 6 * r[j])], c2[static_cast<std::size_t>(i + 3 * j)]);
        }
        EXPECT_EQ(s3, s2);
    }
    EXPECT_GT(s2.back(), 0.0);  // plastic

    std::array<double, 3> sig{};
    std::array<double, 9> c{};
    // Three strain components for a model that takes six must be refused before they are used, and
    // the message lists the lengths this model expects, the tangent having 6 * 6 = 36 entries.
    EXPECT_EQ(rom::integrate_point(solid, std::array<double, 3>{}, s3, s3, sig, c, w3, rom::Console()),
              rom::PointStatus::invalid_argument);
    EXPECT_STREQ(w3.message(),
                 "integrate: an array of the wrong length (strain 6, stress 6, tangent 36, state as the model says)");
    // The opposite mistake: the strain alone is too long, while the other arrays fit the plane
    // model.
    std::array<double, 6> wrong{};
    EXPECT_EQ(rom::integrate_point(plane, wrong, s2, s2, sig, c, w2, rom::Console()),
              rom::PointStatus::invalid_argument);
    EXPECT_STREQ(w2.message(),
                 "integrate: an array of the wrong length (strain 3, stress 3, tangent 9, state as the model says)");
}

// The replay takes hexahedra in 3-D: tables of another element, or of
// tetrahedra, are refused by name.
TEST(Kinematics, ReplayRefusesTablesOfAnotherElement) {
    rom::microstrctrvs m = plane_model();
    m.kin = Kinematics::solid_hex8();
    // The model claims to be a solid while its tables describe 4-node elements with two
    // coordinates, so the refusal has to come from the tables.
    m.nenmic = 4;
    m.xx = rom::Table<double>(2, 4);
    EXPECT_EQ(std::string(thrown([&] { rom::FieldReplay r(m); }).what()),
              "fields: the replay of a 3-D model needs three-dimensional eight-node elements, not 4-node ones of 2 "
              "coordinates");
    // The tables are still the wrong ones, yet the report speaks of the tetrahedra: the kind of
    // cell is judged before the tables.
    m.kin = Kinematics::solid_tet4();
    EXPECT_EQ(std::string(thrown([&] { rom::FieldReplay r(m); }).what()),
              "fields: the replay supports 3-D cells of 8-node hexahedra, not " + Kinematics::solid_tet4().name());
}

}  // namespace
