#include "sparse/cholmod.h"

#include <new>
#include <string>

#include <omp.h>

#include <Eigen/CholmodSupport>

#include "toolkit/error.h"
#include "sparse/metis.h"

namespace rom::sparse {

namespace {

/// What CHOLMOD reported during one call: its first warning or error.
struct Report {
    int status = CHOLMOD_OK;
    std::string message;
};

// CHOLMOD's error handler takes no context of its caller; calls are made on
// many threads at once (training paths), each with its own report.
thread_local Report* current_report = nullptr;

void note_report(int status, const char* /*file*/, int /*line*/, const char* message) {
    if (current_report != nullptr && current_report->status == CHOLMOD_OK) {
        current_report->status = status;
        current_report->message = message != nullptr ? message : "";
    }
}

/// One call into CHOLMOD: collects its report instead of the printing CHOLMOD
/// would do, and runs its parallel regions on the calling thread alone.
/// Debian's CHOLMOD asks OpenMP for a fixed four threads, which then spin
/// between regions for a few per cent of wall time; OpenMP gives a region
/// one thread when no level may be active, a setting of the calling thread
/// only, restored afterwards.
class Call {
public:
    Call() : levels_(omp_get_max_active_levels()) {
        omp_set_max_active_levels(0);
        current_report = &report_;
    }
    ~Call() {
        current_report = nullptr;
        omp_set_max_active_levels(levels_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    /// True when CHOLMOD found the matrix not positive definite. Any other
    /// warning or error stops the computation with CHOLMOD's words (running
    /// out of memory is an allocation error).
    bool not_positive_definite() const {
        if (report_.status == CHOLMOD_OK) return false;
        if (report_.status == CHOLMOD_NOT_POSDEF) return true;
        if (report_.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
        fail_stop("CHOLMOD: " + report_.message + " (status " + std::to_string(report_.status) + ")");
    }

private:
    int levels_;
    Report report_;
};

class Cholmod final : public Solver {
public:
    Cholmod() {
        f_.cholmod().print = 0;  // reports go to the handler only
        f_.cholmod().error_handler = &note_report;
    }
    void analyse(const Matrix& A) override {
        const Call call;
        {
            const auto lock = metis_lock();  // CHOLMOD may order with METIS
            f_.analyzePattern(A);
        }
        if (call.not_positive_definite()) fail_stop("CHOLMOD: analysis reported a matrix not positive definite");
    }
    bool factorise(const Matrix& A) override {
        const Call call;
        f_.factorize(A);
        return !call.not_positive_definite() && f_.info() == Eigen::Success;
    }
    void solve(std::span<const double> b, std::span<double> x) override {
        const Call call;
        const auto n = static_cast<Eigen::Index>(b.size());
        Eigen::Map<Eigen::VectorXd>(x.data(), n) = f_.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), n));
        if (call.not_positive_definite()) fail_stop("CHOLMOD: the solve reported a matrix not positive definite");
    }

private:
    Eigen::CholmodSupernodalLLT<Matrix, Eigen::Lower> f_;
};

}  // namespace

std::unique_ptr<Solver> make_cholmod_solver() { return std::make_unique<Cholmod>(); }

}  // namespace rom::sparse
