// The checkpoint of a run: after a completed load step, everything the steps
// after it start from (the displacement, every integration point's state, the
// step and load factor) and what the output series need to continue (the
// curve's rows, the collection of the fields, the probe's history, the
// summary's counts). Process 0 gathers every process's part into one file,
// written under a temporary name and renamed over the previous one, so that
// a run killed at any moment leaves one complete checkpoint or the one
// before. A restart reads it on the same number of processes and goes on as
// the uninterrupted run would, bit for bit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "toolkit/error.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

namespace {

// The array ends in a null character that is not part of the file, so sizeof magic - 1 gives the
// 20 characters written and compared below.
constexpr char magic[] = "romfe2 checkpoint 1\n";
// Written after all the parts, so that a file whose end is missing or displaced fails the
// comparison in read_checkpoint.
constexpr std::uint64_t end_mark = 0x4b504843324546ULL;  // "FE2CHPK"

// FNV-1a of a byte sequence, continued from `h`.
std::uint64_t fnv(std::uint64_t h, const char* p, std::size_t n) {
    // The cast to unsigned char keeps a byte of 128 or more from being sign-extended and
    // disturbing the upper bits of h where char is signed. The product wraps modulo 2^64, as
    // FNV-1a requires.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
    return h;
}

// Continues the hash h over the file's whole content, so that several files can be chained into
// one fingerprint. Only the bytes count: a file moved unchanged keeps its hash.
std::uint64_t file_hash(std::uint64_t h, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail_input(file.string() + ": cannot read it for the checkpoint's fingerprint");
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return fnv(h, bytes.data(), bytes.size());
}

// A model folder's fingerprint: the names and bytes of its model files
// (.dat and .toml), leaving out what runs write into it.
std::uint64_t folder_hash(const std::filesystem::path& folder) {
    static const std::set<std::string> outputs{"xi.dat", "sigeps.dat", "sigeps_full.dat", "compare.dat"};
    // directory_iterator gives the entries in no specified order; the sorted set fixes it, so that
    // the same folder hashes to the same value every time.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".dat" || ext == ".toml") && !outputs.count(name)) names.insert(name);
    }
    std::uint64_t h = 1469598103934665603ULL;
    // The name goes in with its terminating null, size() + 1 bytes, which marks where the name
    // ends and the file's bytes begin. Renaming a model file therefore changes the hash as an edit
    // does.
    for (const std::string& n : names) h = file_hash(fnv(h, n.c_str(), n.size() + 1), folder / n);
    return h;
}

// Collects values as raw bytes in memory, without tags or field names. The layout is nothing but
// the order and the types of the put calls, so Reader has to take them back in the same order with
// the same types.
class Writer {
public:
    // Copies sizeof v bytes of the object itself, so T must be trivially copyable, and the
    // argument's type fixes the width in the file. That is why callers cast to fixed-width
    // integers first.
    template <class T>
    void put(const T& v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // The count comes first, then the doubles bit for bit, with no rounding through text. Three
    // values take 8 + 24 = 32 bytes.
    void put_doubles(std::span<const double> v) {
        put(static_cast<std::uint64_t>(v.size()));
        bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    }
    void put_text(const std::string& s) {
        put(static_cast<std::uint64_t>(s.size()));
        bytes.append(s);
    }
    std::string bytes;
};

// Takes back what Writer put, checking every length against the bytes left before using it. It
// keeps a reference to the bytes, which must outlive it. The position at_ never passes the end, so
// b_.size() - at_ cannot wrap around.
class Reader {
public:
    Reader(const std::string& bytes, std::string file) : b_(bytes), file_(std::move(file)) {}
    template <class T>
    T get() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::vector<double> get_doubles() {
        const auto n = get<std::uint64_t>();
        // Dividing the bytes left avoids the overflow that n * sizeof(double) could have with a
        // damaged count, and the test comes before the vector is allocated. With 20 bytes left, at
        // most 2 doubles are accepted.
        if (n > (b_.size() - at_) / sizeof(double)) incomplete();
        std::vector<double> v(n);
        take(v.data(), n * sizeof(double));
        return v;
    }
    std::string get_text() {
        const auto n = get<std::uint64_t>();
        if (n > b_.size() - at_) incomplete();
        std::string s(b_, at_, n);
        at_ += n;
        return s;
    }
    bool done() const { return at_ == b_.size(); }
    [[noreturn]] void incomplete() const { fail_input(file_ + ": the checkpoint is incomplete or damaged"); }

private:
    void take(void* p, std::size_t n) {
        // Compared with what is left rather than as at_ + n, a sum that a huge n could wrap past
        // zero.
        if (n > b_.size() - at_) incomplete();
        if (n > 0) std::memcpy(p, b_.data() + at_, n);  // an empty vector's data() may be null
        at_ += n;
    }
    const std::string& b_;
    std::size_t at_ = 0;
    std::string file_;
};

}  // namespace

std::filesystem::path Problem::checkpoint_file() const { return folder_ / "checkpoint.bin"; }

// The case, the mesh and every model folder, hashed on process 0.
std::array<std::uint64_t, 3> Problem::fingerprints() const {
    // Stays zero on the other processes; the comparisons in read_checkpoint are made on process 0
    // alone.
    std::array<std::uint64_t, 3> f{};
    if (rank_ == 0) {
        f[0] = file_hash(1469598103934665603ULL, c_.file);
        f[1] = file_hash(1469598103934665603ULL, c_.mesh);
        std::uint64_t h = 1469598103934665603ULL;
        for (const auto& m : models_) {
            const std::uint64_t g = folder_hash(m->folder());
            // Folds each folder's hash into one value in the order of models_, so the same folders
            // in another order give another fingerprint.
            h = fnv(h, reinterpret_cast<const char*>(&g), sizeof g);
        }
        f[2] = h;
    }
    return f;
}

// Collective: every process must call it for the same step. Each one serialises its own part in
// memory, process 0 collects the parts and writes the file. The order of the puts is the format of
// a part, and any change here needs the same change in read_checkpoint.
void Problem::write_checkpoint(int step, double lambda) {
    Writer w;
    w.put(static_cast<std::int64_t>(step));
    w.put(lambda);
    w.put(static_cast<std::int64_t>(sum_.newton_iterations));
    w.put(static_cast<std::int64_t>(sum_.cutbacks));
    w.put(static_cast<std::int64_t>(sum_.integrations));
    // A list of rows is its number of rows, then every row with its own length, so rows may differ
    // in length. Two rows of 3 values take 8 + 2 * 32 = 72 bytes.
    w.put(static_cast<std::uint64_t>(sum_.residuals.size()));
    for (const auto& r : sum_.residuals) w.put_doubles(r);
    w.put(static_cast<std::uint64_t>(sum_.curve.size()));
    for (const auto& r : sum_.curve) w.put_doubles(r);
    w.put_doubles(pvd_times_);
    w.put(static_cast<std::uint64_t>(pvd_files_.size()));
    for (const auto& f : pvd_files_) w.put_text(f);
    w.put(static_cast<std::uint64_t>(probe_xi_.size()));
    for (const auto& r : probe_xi_) w.put_doubles(r);
    w.put(static_cast<std::uint64_t>(probe_sigeps_.size()));
    for (const auto& r : probe_sigeps_) w.put_doubles(r);
    w.put_doubles(probe_times_);
    PetscInt n = 0;
    PK(VecGetLocalSize(u_, &n));
    // Only the entries this process owns are stored. The span of doubles compiles only where
    // PetscScalar is double, and the array has to be given back to PETSc once it has been copied.
    const PetscScalar* uv = nullptr;
    PK(VecGetArrayRead(u_, &uv));
    w.put_doubles(std::span<const double>(uv, idx(n)));
    PK(VecRestoreArrayRead(u_, &uv));
    w.put_doubles(state_old_);
    // Present only in runs with adaptive points; read_checkpoint tests the same any_adaptive() to
    // know whether to expect it.
    if (any_adaptive()) {  // the converged strains of the adaptive points still reduced
        w.put(static_cast<std::uint64_t>(adaptive_paths_.size()));
        for (const auto& p : adaptive_paths_) w.put_doubles(p);
    }
    // A closing zero for the part. The reader expects it as the very last value, which shows up a
    // reader and a writer whose sequences have drifted apart.
    w.put(std::uint64_t{0});

    // Process 0 gathers the parts and writes them behind the header.
    const std::uint64_t mine = w.bytes.size();
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(size_));
    // The sizes travel first, because process 0 needs every part's length to place it in the
    // gathered buffer.
    MPI_Gather(&mine, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, PETSC_COMM_WORLD);
    std::vector<int> counts(sizes.size()), displs(sizes.size());
    std::string all;
    if (rank_ == 0) {
        std::size_t total = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            // MPI_Gatherv takes counts and displacements as int, so the single part and the
            // running total are both held to INT32_MAX.
            if (sizes[r] > static_cast<std::uint64_t>(INT32_MAX) || total + sizes[r] > static_cast<std::uint64_t>(INT32_MAX))
                fail_stop("romfe2: the checkpoint is larger than 2 GB");
            counts[r] = static_cast<int>(sizes[r]);
            // Each part starts where the one before ends: sizes 100, 250 and 80 give displacements
            // 0, 100 and 350 and a total of 430.
            displs[r] = static_cast<int>(total);
            total += sizes[r];
        }
        all.resize(total);
    }
    MPI_Gatherv(w.bytes.data(), static_cast<int>(mine), MPI_CHAR, all.data(), counts.data(), displs.data(), MPI_CHAR, 0,
                PETSC_COMM_WORLD);
    std::string why;
    if (rank_ == 0) {
        // An error is kept as text instead of leaving the function here, since the other processes
        // go on to the broadcast below and would wait there for process 0.
        try {
            Writer head;
            // The header is the magic text, the process count, three fingerprints and one size per
            // process: on 4 processes 20 + 4 + 24 + 32 = 80 bytes. read_checkpoint computes the
            // same length to find the parts.
            head.bytes = magic;
            head.put(static_cast<std::int32_t>(size_));
            for (const std::uint64_t f : fingerprint_) head.put(f);
            for (const std::uint64_t s : sizes) head.put(s);
            OutFile out(checkpoint_file());
            out.write(head.bytes);
            out.write(all);
            Writer tail;
            tail.put(end_mark);
            out.write(tail.bytes);
            out.close();  // written under a temporary name, then renamed over the last one
        } catch (const Error& e) {
            why = e.what();
        }
    }
    // All processes learn the outcome and fail together. Only process 0 knows the reason, so the
    // others name just the file.
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : checkpoint_file().string() + ": cannot write the checkpoint");
}

// Collective, like the writing. Process 0 checks the whole file, the parts are scattered, then
// every process restores its members from its own. It returns the completed step and sets lambda
// to its load factor. A failure midway has already replaced some members, so the problem cannot be
// continued after one.
int Problem::read_checkpoint(double& lambda) {
    const std::string file = checkpoint_file().string();
    std::string why, bytes;
    std::vector<int> counts(static_cast<std::size_t>(size_)), displs(counts.size());
    std::string all;
    if (rank_ == 0) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            why = file + ": no checkpoint to restart from (romfe2 writes one with --checkpoint-every N)";
        } else {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            try {
                // A file shorter than the magic text compares unequal too, so the substr after
                // this test starts within the string.
                if (bytes.compare(0, sizeof magic - 1, magic) != 0) fail_input(file + ": not a romfe2 checkpoint");
                const std::string body = bytes.substr(sizeof magic - 1);
                Reader r(body, file);
                const auto np = r.get<std::int32_t>();
                std::array<std::uint64_t, 3> f{};
                for (auto& x : f) x = r.get<std::uint64_t>();
                // Tested before the sizes are read: their table has one entry per process of the
                // writing run, and the loop below reads one per process of this run.
                if (np != size_)
                    fail_input(file + ": the checkpoint was written on " + std::to_string(np) +
                               (np == 1 ? " process" : " processes") + "; restart it on as many (not " +
                               std::to_string(size_) + ")");
                // The hash covers the file's bytes, so any edit of the case file, even in a
                // comment, refuses the restart.
                if (f[0] != fingerprint_[0])
                    fail_input(file + ": the checkpoint is of another case: " + c_.file.string() + " differs from the one it was written with");
                if (f[1] != fingerprint_[1])
                    fail_input(file + ": the checkpoint is of another mesh: " + c_.mesh.string() + " differs from the one it was written with");
                if (f[2] != fingerprint_[2])
                    fail_input(file + ": the checkpoint is of another model: the files of the model folders differ from those it was written with");
                std::size_t total = 0;
                for (std::size_t k = 0; k < counts.size(); ++k) {
                    const auto s = r.get<std::uint64_t>();
                    if (s > static_cast<std::uint64_t>(INT32_MAX)) r.incomplete();
                    counts[k] = static_cast<int>(s);
                    displs[k] = static_cast<int>(total);
                    total += s;
                }
                const std::size_t head = sizeof magic - 1 + sizeof(std::int32_t) + 3 * sizeof(std::uint64_t) +
                                         counts.size() * sizeof(std::uint64_t);
                std::uint64_t mark = 0;
                // The length must match exactly, which refuses a file cut short as well as one
                // with bytes added. The copy of the mark and the substr below rely on it.
                if (bytes.size() != head + total + sizeof mark) r.incomplete();
                std::memcpy(&mark, bytes.data() + head + total, sizeof mark);
                if (mark != end_mark) r.incomplete();
                all = bytes.substr(head, total);
            } catch (const Error& e) {
                why = e.what();
            }
        }
    }
    int failed = why.empty() ? 0 : 1;
    MPI_Bcast(&failed, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    if (failed) fail_input(rank_ == 0 ? why : file + ": cannot restart from the checkpoint");
    int mine = 0;
    // Every process first gets the length of its part, to allocate the buffer that MPI_Scatterv
    // fills.
    MPI_Scatter(counts.data(), 1, MPI_INT, &mine, 1, MPI_INT, 0, PETSC_COMM_WORLD);
    std::string part(static_cast<std::size_t>(mine), '\0');
    MPI_Scatterv(all.data(), counts.data(), displs.data(), MPI_CHAR, part.data(), mine, MPI_CHAR, 0, PETSC_COMM_WORLD);

    // Every process reads its own part; all stop together where one does not fit.
    int step = 0;
    why.clear();
    try {
        Reader r(part, file);
        step = static_cast<int>(r.get<std::int64_t>());
        lambda = r.get<double>();
        const int nsteps = static_cast<int>(c_.factors.size());
        // A step equal to the number of load factors is valid: it is the checkpoint of a run whose
        // last step was completed.
        if (step < 0 || step > nsteps) r.incomplete();
        sum_.newton_iterations = static_cast<long>(r.get<std::int64_t>());
        sum_.cutbacks = static_cast<long>(r.get<std::int64_t>());
        sum_.integrations = static_cast<long>(r.get<std::int64_t>());
        const auto rows = [&](std::vector<std::vector<double>>& v) {
            const auto n = r.get<std::uint64_t>();
            // Each row takes at least the 8 bytes of its own length, so a part of 800 bytes cannot
            // hold more than 100 rows. A damaged count stops here instead of driving the loop.
            if (n > part.size() / sizeof(std::uint64_t)) r.incomplete();
            v.clear();
            for (std::uint64_t k = 0; k < n; ++k) v.push_back(r.get_doubles());
        };
        rows(sum_.residuals);
        rows(sum_.curve);
        pvd_times_ = r.get_doubles();
        const auto nf = r.get<std::uint64_t>();
        // The same bound as for the rows, as every name is preceded by its 8-byte length.
        if (nf > part.size() / sizeof(std::uint64_t)) r.incomplete();
        pvd_files_.clear();
        for (std::uint64_t k = 0; k < nf; ++k) pvd_files_.push_back(r.get_text());
        rows(probe_xi_);
        std::vector<std::vector<double>> se;
        rows(se);
        probe_sigeps_.clear();
        for (const auto& row : se) {
            if (row.size() != 6) r.incomplete();
            probe_sigeps_.push_back({row[0], row[1], row[2], row[3], row[4], row[5]});
        }
        probe_times_ = r.get_doubles();
        const std::vector<double> u = r.get_doubles();
        PetscInt n = 0;
        PK(VecGetLocalSize(u_, &n));
        // The copy below fills PETSc's local array without a check of its own, so the lengths must
        // agree first.
        if (u.size() != idx(n)) r.incomplete();
        PetscScalar* uv = nullptr;
        PK(VecGetArray(u_, &uv));
        std::copy(u.begin(), u.end(), uv);
        PK(VecRestoreArray(u_, &uv));
        std::vector<double> states = r.get_doubles();
        // The length is checked against the present state_old_, which must therefore already have
        // its full size when the checkpoint is read.
        if (states.size() != state_old_.size()) r.incomplete();
        state_old_ = std::move(states);
        if (any_adaptive()) {
            const auto n = r.get<std::uint64_t>();
            // Either no paths were stored or one for every entry of geom_; a number in between
            // fits no run.
            if (n != 0 && n != geom_.size()) r.incomplete();
            adaptive_paths_.clear();
            for (std::uint64_t k = 0; k < n; ++k) adaptive_paths_.push_back(r.get_doubles());
        }
        if (r.get<std::uint64_t>() != 0 || !r.done()) r.incomplete();
    } catch (const Error& e) {
        why = e.what();
    }
    failed = why.empty() ? 0 : 1;
    // The maximum over all processes is 1 as soon as one part did not fit, so none goes on alone.
    // A process whose own part was good has no reason of its own and reports the general one.
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    if (failed) fail_input(why.empty() ? file + ": the checkpoint is incomplete or damaged" : why);
    return step;
}

}  // namespace rom::fe2::problem
