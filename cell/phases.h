#pragma once
// What every phase of a mesh holds: elements, area, area fraction, law. The
// summary `mesh`, `solve` and `train` print, so that a phase numbered wrongly
// shows at once.
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "laws/laws.h"
#include "cell/mesh.h"

namespace rom::rve {

struct PhaseShare {
    int elements = 0;
    double area = 0;  ///< sum of the element areas (shoelace formula), in element order; in 3-D the volumes
};

/// Per phase p = 1..nph (index p - 1); elements of other phases are not counted.
std::vector<PhaseShare> phase_shares(const Mesh& mesh, int nph);

/// One line per phase: "Phase p (plastic|elastic): n elements, area= a , area
/// fraction= f", the fraction of the sum of the phase areas; phase nph is the
/// elastic one, or the laws are those of `laws` (index p - 1) where given. A
/// name of `names` (index p - 1) that is not empty comes first in the
/// brackets: "(matrix, plastic)".
void print_phases(const Mesh& mesh, int nph, const Console& out, const std::vector<std::string>& names = {},
                  const std::vector<PhaseLaw>& laws = {});

}  // namespace rom::rve
