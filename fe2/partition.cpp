// The mesh over the processes: the cells METIS gives each, the global
// numbering of the nodes by owner, and the PETSc objects laid out on it (the
// distributed vectors, the ghosted copy, the matrix's preallocation and its
// rigid-body modes).
#include <algorithm>
#include <limits>
#include <numeric>
#include <set>

#include <metis.h>

#include "toolkit/error.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

namespace {

// Cells per process: METIS on the dual graph (cells sharing an edge),
// weighted by integration points, computed on process 0 and broadcast.
std::vector<int> partition(const MacroMesh& mesh, int parts, int rank) {
    // With one part the zeros are already the answer: every cell belongs to process 0.
    std::vector<idx_t> epart(mesh.cells.size(), 0);
    if (parts > 1) {
        if (rank == 0) {
            idx_t ne = static_cast<idx_t>(mesh.cells.size()), nn = static_cast<idx_t>(mesh.x.size());
            // Cell e's nodes are eind[eptr[e]] up to eind[eptr[e + 1]]: a triangle followed by a
            // quadrilateral gives eptr 0, 3, 7 and weights 1, 4.
            std::vector<idx_t> eptr{0}, eind, vwgt;
            for (const MeshElement& e : mesh.cells) {
                for (const int n : nodes_of(e)) eind.push_back(n);
                eptr.push_back(static_cast<idx_t>(eind.size()));
                vwgt.push_back(e.nen == 4 ? 4 : 1);
            }
            // Two cells are neighbours when they share two nodes, so touching at a corner does not
            // connect them.
            idx_t ncommon = 2, nparts = parts, objval = 0;
            idx_t options[METIS_NOPTIONS];
            METIS_SetDefaultOptions(options);
            options[METIS_OPTION_NUMBERING] = 0;
            std::vector<idx_t> npart(mesh.x.size());
            const int rc = METIS_PartMeshDual(&ne, &nn, eptr.data(), eind.data(), vwgt.data(), nullptr, &ncommon,
                                              &nparts, nullptr, options, &objval, epart.data(), npart.data());
            if (rc != METIS_OK) fail_stop("METIS could not partition the mesh (" + std::to_string(rc) + ")");
        }
        MPI_Bcast(epart.data(), static_cast<int>(epart.size()), MPI_INT, 0, PETSC_COMM_WORLD);
    }
    return {epart.begin(), epart.end()};
}

}  // namespace

// Every process works through the whole mesh with the same partition, so all reach the same owners
// and global numbers without further communication.
void Problem::setup_numbering() {
    part_ = partition(mesh_, size_, rank_);
    const std::size_t nn = mesh_.x.size();
    // The largest int marks a node of no cell. Any real process is smaller, so a node shared by
    // cells of processes 2 and 0 goes to 0.
    owner_.assign(nn, std::numeric_limits<int>::max());
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (const int n : nodes_of(mesh_.cells[e])) {
            int& o = owner_[idx(n)];
            o = std::min(o, part_[e]);
        }
    const std::size_t procs = idx(size_);
    std::vector<PetscInt> count(procs, 0);
    for (const int o : owner_)
        if (o != std::numeric_limits<int>::max()) ++count[idx(o)];
    std::vector<PetscInt> next(procs, 0);
    // Each process's nodes get one contiguous block: counts 5, 3, 4 give the starts 0, 5, 8.
    // first_owned_ has to be read before the loop over the nodes below advances these starts.
    for (std::size_t r = 1; r < procs; ++r) next[r] = next[r - 1] + count[r - 1];
    first_owned_ = next[idx(rank_)];
    owned_ = count[idx(rank_)];
    gid_.assign(nn, -1);
    for (std::size_t n = 0; n < nn; ++n)
        if (owner_[n] != std::numeric_limits<int>::max()) gid_[n] = next[idx(owner_[n])]++;
    sum_.processes = size_;
    sum_.cells = static_cast<long>(mesh_.cells.size());
    sum_.dofs = 2 * static_cast<long>(std::accumulate(count.begin(), count.end(), PetscInt{0}));
}

// Needs the numbering and a filled local_nodes_. The local size of two dofs per owned node makes
// PETSc's row ranges coincide with the blocks of gid_.
void Problem::setup_distribution() {
    const PetscInt nloc = 2 * owned_;
    PK(VecCreateMPI(PETSC_COMM_WORLD, nloc, PETSC_DETERMINE, &u_));
    PK(VecSetBlockSize(u_, 2));
    PK(VecSet(u_, 0.0));
    for (Vec* v : {&x_, &f_, &fint_, &fext_, &xlast_, &scratch_, &lift_, &rhs_}) PK(VecDuplicate(u_, v));

    // The ghosted copy: every dof of the nodes this process's cells touch.
    std::vector<PetscInt> from;
    from.reserve(2 * local_nodes_.size());
    // This order fixes the layout of xl_: the node at position i of local_nodes_ has its dofs at
    // 2i and 2i + 1, which write_step relies on.
    for (const std::size_t n : local_nodes_)
        for (int d = 0; d < 2; ++d) from.push_back(2 * gid_[n] + d);
    const auto nfrom = static_cast<PetscInt>(from.size());
    PK(VecCreateSeq(PETSC_COMM_SELF, nfrom, &xl_));
    IS is = nullptr;
    PK(ISCreateGeneral(PETSC_COMM_SELF, nfrom, from.data(), PETSC_COPY_VALUES, &is));
    PK(VecScatterCreate(u_, is, xl_, nullptr, &scatter_));
    PK(ISDestroy(&is));

    // Nonzeros of the owned rows: the nodes sharing a cell with each owned node.
    std::vector<std::vector<std::size_t>> node_cells(mesh_.x.size());
    // Cells of other processes are included, because they too add columns to the rows of a node
    // owned here.
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        for (const int n : nodes_of(mesh_.cells[e]))
            if (owner_[idx(n)] == rank_) node_cells[idx(n)].push_back(e);
    std::vector<PetscInt> dnz(idx(nloc), 0), onz(idx(nloc), 0);
    for (std::size_t n = 0; n < mesh_.x.size(); ++n) {
        if (owner_[n] != rank_) continue;
        // A set, since neighbouring cells share nodes that must count once; it also holds node n
        // itself, and so the diagonal block.
        std::set<int> nb;
        for (const std::size_t e : node_cells[n])
            for (const int m : nodes_of(mesh_.cells[e])) nb.insert(m);
        PetscInt d = 0, o = 0;
        // Each neighbour adds two columns, to the diagonal part if owned here, else to the
        // off-diagonal one. Nine nodes around a node, six of them owned, give d = 12 and o = 6 for
        // both its rows.
        for (const int m : nb) (owner_[idx(m)] == rank_ ? d : o) += 2;
        const std::size_t r = owned_node_row(n);
        dnz[r] = dnz[r + 1] = d;
        onz[r] = onz[r + 1] = o;
    }
    PK(MatCreate(PETSC_COMM_WORLD, &J_));
    PK(MatSetSizes(J_, nloc, nloc, PETSC_DETERMINE, PETSC_DETERMINE));
    PK(MatSetType(J_, MATAIJ));
    PK(MatSetBlockSize(J_, 2));
    // MATAIJ becomes a sequential or a parallel matrix by the number of processes; the call that
    // does not fit the type is ignored, so both can stand here.
    PK(MatSeqAIJSetPreallocation(J_, 0, dnz.data()));
    PK(MatMPIAIJSetPreallocation(J_, 0, dnz.data(), 0, onz.data()));
    PK(MatSetOption(J_, MAT_SYMMETRIC, PETSC_TRUE));
    // The symmetry is promised for all later values too, so whatever fills J_ must keep it
    // symmetric.
    PK(MatSetOption(J_, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));

    // Rigid-body modes for algebraic multigrid.
    Vec coords = nullptr;
    // Duplicating u_ carries over its block size of 2, from which PETSc takes the dimension: two
    // translations and one rotation.
    PK(VecDuplicate(u_, &coords));
    PetscScalar* c = nullptr;
    PK(VecGetArray(coords, &c));
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (owner_[n] == rank_) {
            const std::size_t r = owned_node_row(n);
            c[r] = mesh_.x[n][0];
            c[r + 1] = mesh_.x[n][1];
        }
    PK(VecRestoreArray(coords, &c));
    MatNullSpace rigid = nullptr;
    PK(MatNullSpaceCreateRigidBody(coords, &rigid));
    PK(MatSetNearNullSpace(J_, rigid));
    // The matrix keeps its own reference to the modes, so the local handle can go.
    PK(MatNullSpaceDestroy(&rigid));
    PK(VecDestroy(&coords));
}

}  // namespace rom::fe2::problem
