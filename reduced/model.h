#pragma once
// The reduced micro model: the mesh of the microstructure, the displacement
// modes, the phase volume fractions and, per phase, the sample points with
// their modal strains and weights. Filled once by the loader, then read-only.
#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/kinematics.h"
#include "toolkit/table.h"
#include "laws/laws.h"

namespace rom {

/// The modal strains of a phase's sample points point by point, the layout
/// the reduced step's loops read: component j of mode k at point i at
/// values[((i - 1) * ntens + j - 1) * stride + k - 1], every row of `stride`
/// (at least nn + 7) values padded with zeros. Built by the loader from aa;
/// empty in a model filled otherwise (the step then reads aa alone).
struct PointStrains {
    int ntens = 0, stride = 0;
    std::vector<double> values;
};

/// Sample points of one phase. A new record has M = 0 and neither table;
/// copying duplicates the tables that exist (value semantics).
struct Phsvrstpe {
    std::int32_t M = 0;
    std::optional<Table<double>> aa;  ///< aa(i, j, k): strain component j at point i for mode k, M x ncomp x nn
    std::optional<Table<double>> WW;  ///< WW(i): weight of point i, M
    PointStrains ak;                  ///< aa point by point (see PointStrains)
};

/// The loaded micro model: every table the loader reads (a program holds one
/// instance, tests may hold several).
struct microstrctrvs {
    /// The dimension, the components of a state (ncomp: those of aa) and the
    /// element of the micro model, as the loader was given them.
    Kinematics kin = Kinematics::plane_strain_quad4();
    std::int32_t numnpmic = 0;  ///< micro nodes
    std::int32_t numelmic = 0;  ///< micro elements
    std::int32_t nn = 0;        ///< displacement modes
    std::int32_t nph = 0;       ///< phases
    std::int32_t nenmic = 0;    ///< nodes per micro element (kin.nen once loaded)
    Table<double> xx;           ///< xx(d, n): coordinate d of node n, kin.dim x numnpmic
    Table<std::int32_t> els;    ///< els(a, e): node number of local node a of element e, nenmic x numelmic
    Table<std::int32_t> mat;    ///< mat(e): phase number of element e
    Table<double> psi;          ///< psi((n-1)*dim + d, k): component d of node n in mode k
    Table<double> vf;           ///< vf(p): volume fraction of phase p
    std::vector<Phsvrstpe> phsvrs;  ///< phsvrs[p-1]: sample points of phase p (use phase(p))
    /// laws[p-1]: the law of phase p with its parameters (use law(p)); empty:
    /// the built-in laws, which is what the loader leaves; a materials file
    /// fills it.
    std::vector<PhaseLaw> laws;
    bool loaded = false;

    Phsvrstpe& phase(int p) { return phsvrs[static_cast<std::size_t>(p - 1)]; }
    const Phsvrstpe& phase(int p) const { return phsvrs[static_cast<std::size_t>(p - 1)]; }
    const PhaseLaw& law(int p) const {
        return laws.empty() ? builtin_law(p, nph) : laws[static_cast<std::size_t>(p - 1)];
    }
};

}  // namespace rom
