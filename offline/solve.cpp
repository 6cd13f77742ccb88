/*
 * Drives the full-field model of a cell through a strain history or a load case and records the
 * results as it goes. Both solves print the model's size first, then hand the strain and stress of
 * each finished step to the sigeps writer and, when asked for, the nodal fluctuations to a
 * snapshot writer. The writers share one ResultSet, which is published only after they have been
 * closed or finished. An error skips the publishing; one of kind Stop first gets the snapshot
 * trailer written, marked incomplete.
 */
#include "offline/solve.h"

#include "toolkit/error.h"
#include "mixed/loadrun.h"
#include "mixed/mixed.h"
#include "offline/compare.h"
#include "offline/fullpoint.h"
#include "offline/output.h"
#include "toolkit/progress.h"

namespace rom::rve {

void print_porosity(const FullField& ff, const Console& summary) {
    const Geometry& g = ff.geometry();
    if (g.porosity() == 0) return;
    summary.put(Say() << "The elements fill" << g.area << "of the cell's box of" << g.box << "(porosity=" << percent(g.porosity())
                      << "): stresses are averaged over the box.");
}

SolveSummary solve_path(const Mesh& mesh, const StrainPath& path, const SolverOptions& opts, const SolveFiles& files,
                        const Console& summary, const Console& out, std::ostream* progress) {
    // Copies the three-component strains into StateVec, so that the overload below holds the only
    // step loop for both strain types.
    return solve_path(mesh, std::vector<StateVec>(path.begin(), path.end()), opts, files, summary, out, progress);
}

SolveSummary solve_path(const Mesh& mesh, const std::vector<StateVec>& path, const SolverOptions& opts,
                        const SolveFiles& files, const Console& summary, const Console& out, std::ostream* progress) {
    // Checked before the model and the writers exist, so a 3-D cell with field files asked for is
    // refused before any work starts.
    if (files.vtu) require_plane_strain(mesh.kin, "the field files of --vtu");
    FullField ff(mesh, opts);
    summary.put(Say() << "Found" << mesh.numnp << "nodes," << mesh.numel << "elements and" << ff.nph()
                      << "phases;" << ff.periodicity().pairs << "periodic nodes," << ff.nfree() << "unknowns.");
    print_porosity(ff, summary);
    // Flushed every step: a killed run leaves the .part files with every
    // finished step; the files (the fields of --vtu too) replace the
    // previous ones together.
    ResultSet results;
    // results is declared ahead of the writers that receive its address, so it is destroyed after
    // them on every way out, an exception included.
    SigepsWriter sigeps(files.sigeps, mesh.kin.ncomp, &results);
    std::optional<SnapshotWriter> snaps;
    if (files.snapshots) snaps.emplace(*files.snapshots, mesh.kin, mesh.numnp, &results);
    SolveSummary sum;
    sum.steps = static_cast<int>(path.size());
    {
        ProgressBar bar(progress, "solve", sum.steps);
        for (int k = 1; k <= sum.steps; ++k) {
            StepResult r;
            try {
                r = ff.solve_step(path[static_cast<std::size_t>(k - 1)], k, out);
            } catch (const Error& e) {
                // Step k failed, so only k - 1 records are complete: a stop in step 5 leaves a
                // trailer with 4 records and false. Other kinds of error pass on without a
                // trailer.
                if (snaps && e.kind() == ErrorKind::Stop) {
                    const PathMark mark{files.path_name, k - 1, false};
                    snaps->finish(std::span(&mark, 1), files.options);
                }
                throw;
            }
            sum.corrections += r.corrections;
            sigeps.step(r);
            // The fluctuation is read from ff itself, so it must be taken before the next
            // solve_step moves the model on.
            if (snaps) snaps->step(r.eps, ff.nodal_fluctuation());
            sigeps.flush();
            if (snaps) snaps->flush();
            if (files.vtu) write_full_vtu(vtu_name(k), ff, r.eps, &results);
            bar.show(k);
        }
    }
    // Everything is closed or finished, and full.pvd written, before publish: the new files must
    // be complete when they replace the previous ones.
    sigeps.close();
    if (snaps) {
        const PathMark mark{files.path_name, sum.steps, true};
        snaps->finish(std::span(&mark, 1), files.options);
    }
    if (files.vtu) write_pvd("full.pvd", sum.steps, &results);
    results.publish();
    return sum;
}

SolveSummary solve_load_case(const Mesh& mesh, const LoadCase& lc, const SolverOptions& opts, const SolveFiles& files,
                             const std::filesystem::path& result, bool csv, const Console& summary, const Console& out,
                             std::ostream* progress) {
    require_plane_strain(mesh.kin, "a load case (--load) of the cell");
    FullField ff(mesh, opts);
    summary.put(Say() << "Found" << mesh.numnp << "nodes," << mesh.numel << "elements and" << ff.nph()
                      << "phases;" << ff.periodicity().pairs << "periodic nodes," << ff.nfree() << "unknowns.");
    print_porosity(ff, summary);
    ResultSet results;
    LoadResultWriter writer(result, csv, lc.shear, "rvereduce solve: load case " + lc.file, "full-field Newton corrections",
                            &results);
    // Three components are fixed here because the plane-strain check above has already turned
    // other cells away.
    SigepsWriter sigeps(files.sigeps, 3, &results);
    std::optional<SnapshotWriter> snaps;
    if (files.snapshots) snaps.emplace(*files.snapshots, mesh.kin, mesh.numnp, &results);
    SolveSummary sum;
    {
        const int total = nominal_increments(lc);
        ProgressBar bar(progress, "solve", total);
        // The point works on ff by reference; that is why the callback below can read the
        // fluctuation of the accepted increment from ff.
        FullFieldPoint point(ff, out);
        MixedOptions trace;  // --verbose: the mixed control's residuals between the cell's iterations
        trace.trace = opts.verbose;
        std::int32_t records = 0;
        try {
            run_load_case(lc, point, summary, [&](const Increment& inc) {
                writer.row(inc);
                StepResult r;
                // Only strain and stress are filled in; the corrections are added to the sum
                // directly from inc.inner.
                r.eps = inc.eps, r.sig = inc.sig;
                sigeps.step(r);
                if (snaps) snaps->step(r.eps, ff.nodal_fluctuation());
                // Every writer flushed per accepted increment: a killed run's .part files agree.
                writer.flush();
                sigeps.flush();
                if (snaps) snaps->flush();
                ++records;
                sum.steps = inc.number;
                sum.corrections += inc.inner;
                // Cut-backs can push the increment number past the nominal count, so the bar is
                // held at its total.
                bar.show(std::min(inc.number, total));
            }, trace);
        } catch (const Error& e) {
            // records counts the increments actually written, so the trailer agrees with the
            // snapshot file even when the increment that stopped was never accepted.
            if (snaps && e.kind() == ErrorKind::Stop) {
                const PathMark mark{"load case " + lc.file, records, false};
                snaps->finish(std::span(&mark, 1), files.options);
            }
            throw;
        }
        writer.close();
        sigeps.close();
        if (snaps) {
            const PathMark mark{"load case " + lc.file, records, true};
            snaps->finish(std::span(&mark, 1), files.options);
        }
        results.publish();
    }
    return sum;
}

}  // namespace rom::rve
