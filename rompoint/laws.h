#pragma once
// Phase material laws. Six-component strain and stress vectors in the order
// 11, 22, 33, 23, 13, 12, shear entries sqrt(2) times the tensor component;
// 6 x 6 tangents column-major, entry (i, j) = d sig_i / d eps_j.
// Every law is a pure function of its arguments: no state, no allocation.
#include <span>

namespace rom {

using Vec6 = std::span<double, 6>;
using CVec6 = std::span<const double, 6>;
using Mat6 = std::span<double, 36>;

/// Linear isotropic elasticity (lambda = mu = 120000).
void umat02(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan);

/// Power-law elasticity. Fails ("ERROR: 2 many it.", free-format line on
/// standard output) after 33 Newton corrections without convergence.
void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan);

/// Hardening curve: yield stress sy and its slope dsy at accumulated plastic strain alpha.
void getsy(double& sy, double& dsy, double alpha);

/// Von Mises plasticity with isotropic hardening. epsp (plastic strain) and
/// alpha (accumulated plastic strain) are the history, read and written in
/// place. Stops ("ERROR: Too many it. in umatVMisesIsotrHard.") after 20
/// return-mapping corrections without convergence.
void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha);

namespace detail {
/// umat01 that also reports the number of Newton corrections it made.
void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan, int& corrections);
/// umatvmisesisotrhard that also reports the number of return-mapping
/// corrections it made (0 for an elastic step).
void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, int& corrections);
}  // namespace detail

}  // namespace rom
