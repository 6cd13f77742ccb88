#pragma once
// The full-field cell as a macroscopic point of mixed control: every
// evaluation solves the cell from its committed history, starting from the
// fluctuation of the last evaluation that converged since the commit (the
// committed one at first, and again after one that stopped), and gives the
// volume-averaged stress and the cell's consistent macroscopic tangent.
#include <vector>

#include "toolkit/ffwrite.h"
#include "mixed/macropoint.h"
#include "cell/fullfield.h"

namespace rom::rve {

class FullFieldPoint final : public MacroPoint {
public:
    /// `ff` (fresh or at a committed state) must outlive the point; `out`
    /// gets the Newton iterations' lines where ff's options are verbose.
    explicit FullFieldPoint(FullField& ff, const Console& out = Console());
    void evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) override;
    void commit() override;
    int iterations() const override { return iterations_; }
    void set_time_step(double dt) override { ff_.set_time_step(dt); }
    /// Accepted increments so far.
    int committed() const noexcept { return step_ - 1; }

private:
    FullField& ff_;
    Console out_;
    std::vector<double> u_committed_, u_trial_;
    bool have_trial_ = false;
    int step_ = 1;
    int iterations_ = 0;
};

/// FullFieldPoint of a 3-D cell: the six components of MacroPoint6, the
/// tangent that of macro_tangent_matrix.
class FullFieldPoint6 final : public MacroPoint6 {
public:
    /// `ff` (of a 3-D cell, fresh or at a committed state) must outlive the point.
    explicit FullFieldPoint6(FullField& ff, const Console& out = Console());
    void evaluate(const Strain6& eps, Strain6& sig, Tangent6& ctan) override;
    void commit() override;
    int iterations() const override { return iterations_; }
    void set_time_step(double dt) override { ff_.set_time_step(dt); }
    int committed() const noexcept { return step_ - 1; }

private:
    FullField& ff_;
    Console out_;
    std::vector<double> u_committed_, u_trial_;
    bool have_trial_ = false;
    int step_ = 1;
    int iterations_ = 0;
};

}  // namespace rom::rve
