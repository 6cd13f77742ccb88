#pragma once
// Result files of the full-field solve: the stress-strain record
// sigeps_full.dat, the field files full_<step>.vtu with full.pvd, and the
// fluctuation snapshots for the reduction.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ffwrite.h"
#include "cell/fullfield.h"

namespace rom::rve {

/// sigeps_full.dat in the format of sigeps.dat: a line of six zeros, then one
/// free-format line per step: eps1 sig1 eps2 sig2 eps3 sig3. A 3-D cell's
/// (ncomp 6) lines hold the six pairs in the laws' order 11, 22, 33, 23, 13,
/// 12 (shears sqrt(2) times the tensor component), the first line twelve zeros.
class SigepsWriter {
public:
    explicit SigepsWriter(const std::filesystem::path& file, int ncomp = 3, ResultSet* set = nullptr);
    void step(const StepResult& r);
    void flush() { f_.flush(); }
    void close() { f_.close(); }

private:
    OutFile f_;
};

/// How far one strain path of a training file got.
struct PathMark {
    std::string name;          ///< the path's name ("driver", "direction 1,0,0", a file)
    std::int32_t records = 0;  ///< its records in the file, in path order
    bool complete = false;     ///< false: the path stopped after its records
};

/// The trailer of a binary record file, written last:
///   8 bytes   "RVETRAIL"
///   int32     the number of paths, then per path:
///     int32   its records, int32 1 (complete) or 0 (stopped),
///     int32   the length of its name, then the name's bytes
///   int32     the length of the options text, then its bytes: the options
///             the records were made with
///   int64     the bytes of the trailer up to here
///   8 bytes   "RVEDONE1", the completion mark
/// A file of format 2 without the mark was not finished (the run was killed).
void put_trailer(OutFile& f, std::span<const PathMark> paths, const std::string& options);

/// The snapshot file, binary in the machine's byte order (little-endian on
/// these machines):
///   8 bytes   "RVESNAP2"
///   int32     ndim, the dimension of the cell's kinematics (2)
///   int32     numnp, the number of nodes
///   then one record per converged step, in step order:
///     ncomp doubles        the macroscopic strain (11, 22, sqrt(2) 12)
///     ndim numnp doubles   the fluctuation u~ of every node, node-major
///                          (value 2 (n - 1) + d is component d of node n:
///                          the layout of a line of modes_micro.dat)
///   then the trailer (put_trailer), written by finish().
/// Files of format 1 ("RVESNAP1", no trailer: the number of records follows
/// from the file size) are read as well.
class SnapshotWriter {
public:
    SnapshotWriter(const std::filesystem::path& file, const Kinematics& kin, std::int32_t numnp,
                   ResultSet* set = nullptr);
    /// One record: `eps` kin.ncomp values, `fluctuation` kin.dim numnp.
    void step(std::span<const double> eps, const std::vector<double>& fluctuation);
    void flush() { f_.flush(); }
    /// Writes the trailer and closes the file.
    void finish(std::span<const PathMark> paths, const std::string& options);

private:
    OutFile f_;
    std::size_t ncomp_, nfluct_;
};

/// The head of a binary record file of rvereduce (8 bytes of magic, int32
/// kind, int32 count), how many whole records follow it and, for format 2,
/// what its trailer says.
struct RecordFileHead {
    std::int32_t count = 0;
    std::size_t records = 0;
    int format = 1;
    std::vector<PathMark> paths;  ///< format 2
    std::string options;          ///< format 2
};
/// Reads and checks the head of `file` through `in`, left just after it.
/// `magic` is the first seven bytes of the head (the eighth is the format,
/// '1' or '2'); `what` names the file's kind in the reports ("snapshot",
/// "stress"); `record_bytes` is the size of one record for the head's count.
/// A missing file, a wrong head, a format-2 file without its completion mark
/// or with a damaged trailer, or records that do not fill the file are input
/// errors.
RecordFileHead read_record_head(std::ifstream& in, const std::filesystem::path& file, std::string_view magic,
                                std::int32_t kind, const std::string& what,
                                std::size_t (*record_bytes)(std::int32_t count));

/// "record 7 (path 2 "11", step 3)" for record `k` (0-based) of a file with
/// these paths; "record 7" without them.
std::string record_name(std::span<const PathMark> paths, std::size_t k);

/// The snapshots of a snapshot file of a plane-strain cell (a head of
/// another dimension is not a snapshot file to it).
struct Snapshots {
    std::int32_t numnp = 0;
    std::vector<Vec3> eps;                 ///< per step
    std::vector<std::vector<double>> u;    ///< per step, 2 numnp values
    RecordFileHead head;
};
/// Reads a snapshot file; a wrong head, records that do not fill the file or
/// a value that is not finite (naming the record) are input errors.
Snapshots read_snapshots(const std::filesystem::path& file);

/// Writes full_<7-digit step>.vtu: the mesh, the total displacement
/// E . x + u~ ("disp") and the fluctuation ("fluct") at the nodes, and per
/// element the volume averages over its Gauss points of the strain
/// ("Eps6", six components as the laws see them), the stress ("stress",
/// six components, 33 the plane-strain stress) and the accumulated plastic
/// strain ("alpha"), and the phase ("phase"). Same fixed-width fields as the
/// micro field export.
void write_full_vtu(const std::filesystem::path& file, const FullField& ff, const Vec3& eps,
                    ResultSet* set = nullptr);

/// Name of the field file of step k: full_0000012.vtu.
std::string vtu_name(int step);

/// Writes full.pvd, the collection of the field files of steps 1..nsteps
/// (timestep = step number).
void write_pvd(const std::filesystem::path& file, int nsteps, ResultSet* set = nullptr);

}  // namespace rom::rve
