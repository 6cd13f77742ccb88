#!/bin/sh
# The figures of 3-D cells, from the programs as a user runs them, each under
# /usr/bin/time -v (wall, user + system CPU, peak resident memory):
#
#   bench/bench_3d.sh solve [N ...]      rvereduce solve --steps 2 per cell of N^3
#                                        hexahedra: supernodal (N <= 24) and gamg,
#                                        Newton corrections, gamg's iterations;
#                                        then bench_fullfield --first 4 (ms per
#                                        Newton correction, split into its parts)
#   bench/bench_3d.sh train N [STEPS]    rvereduce train --jobs 4, the twelve
#                                        default paths (STEPS each, default 80)
#   bench/bench_3d.sh mpi N [P ...]      mpirun -np P rvereduce solve --solver gamg
#                                        --steps 2 and bench_solver3d --gamg-only N
#
# Environment: BIN (default build/bin), THREADS (solve --threads, default 4).
# Each run is in a temporary folder; the load (uptime) is printed beside it.
set -eu
BIN=$(cd "${BIN:-build/bin}" && pwd)
THREADS=${THREADS:-4}
what=${1:-solve}
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed LABEL CMD...: runs CMD, prints wall, CPU, peak memory from time -v.
timed() {
    label=$1; shift
    /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    awk -v label="$label" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
        /User time/ {u = $NF} /System time/ {s = $NF}
        /Elapsed \(wall clock\)/ {n = split($NF, t, ":"); w = 0; for (i = 1; i <= n; ++i) w = 60 * w + t[i]}
        /Maximum resident/ {m = $NF}
        END {printf "%-28s wall %8.1f s  cpu %8.1f s  peak %7.0f MB  load %s\n", label, w, u + s, m / 1024, load}' "$work/time"
}

# corrections: "Solved K steps with M Newton corrections." of the last run.
corrections() { sed -n 's/.*with *\([0-9]*\) Newton corrections.*/\1/p' "$work/out" | tail -1; }
# iterations: gamg's iterations per solve (PETSc's converged reason lines).
iterations() { sed -n 's/.*iterations \([0-9]*\).*/\1/p' "$work/out" | sort -n | uniq | tr '\n' ' '; }

mesh() { (cd "$work" && rm -f ./*.dat ./*.bin && "$BIN/rvereduce" mesh --dim 3 --cells "$1" >/dev/null); }

case $what in
solve)
    for n in ${*:-16 24 32 48}; do
        mesh "$n"
        echo "$n^3: $((3 * (n * n * n - 1))) unknowns"
        solvers=gamg
        [ "$n" -le 24 ] && solvers="supernodal gamg"
        for s in $solvers; do
            cd "$work"
            PETSC_OPTIONS="-cell_ksp_converged_reason" timed "  $s" \
                "$BIN/rvereduce" solve --steps 2 --solver "$s" --threads "$THREADS" --no-snapshots
            cd - >/dev/null
            echo "    $(corrections) corrections; gamg iterations: $(iterations)"
            # the time per correction along the first 4 steps of the 80-step path
            "$BIN/bench_fullfield" --dim 3 --solver "$s" --first 4 --threads "$THREADS" --rounds 1 "$n" | sed 1d | sed 's/^/    /'
        done
    done ;;
train)
    n=$1 steps=${2:-80}
    mesh "$n"
    cd "$work"
    timed "train $n^3, $steps steps" "$BIN/rvereduce" train --jobs 4 --steps "$steps"
    awk '/Newton corrections\./ {c += $(NF - 2)} END {print "  " c " Newton corrections over the paths"}' "$work/out" ;;
mpi)
    n=$1; shift
    mesh "$n"
    echo "$n^3: $((3 * (n * n * n - 1))) unknowns"
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    for p in ${*:-1 2 4}; do
        cd "$work"
        # time -v inside mpirun: one report per process (rank 0 assembles).
        mpirun -np "$p" --oversubscribe sh -c '/usr/bin/time -v -o "'"$work"'/time.$OMPI_COMM_WORLD_RANK" "$@"' sh \
            "$BIN/rvereduce" solve --steps 2 --solver gamg --threads 1 --no-snapshots --quiet >"$work/out" 2>&1 ||
            { cat "$work/out"; exit 1; }
        for r in $(seq 0 $((p - 1))); do
            awk -v p="$p" -v r="$r" '
                /User time/ {u = $NF} /System time/ {s = $NF}
                /Elapsed \(wall clock\)/ {n = split($NF, t, ":"); w = 0; for (i = 1; i <= n; ++i) w = 60 * w + t[i]}
                /Maximum resident/ {m = $NF}
                END {printf "  solve -np %d rank %d: wall %7.1f s  cpu %7.1f s  peak %6.0f MB\n", p, r, w, u + s, m / 1024}' \
                "$work/time.$r"
        done
        cd - >/dev/null
        echo "  load $(cut -d' ' -f1 /proc/loadavg)"
        mpirun -np "$p" --oversubscribe "$BIN/bench_solver3d" --sizes "" --gamg-only "$n" --rounds 1 --tol-size 0 2>&1 | sed 's/^/  /'
    done ;;
*) echo "usage: bench_3d.sh solve|train|mpi ..." >&2; exit 2 ;;
esac
