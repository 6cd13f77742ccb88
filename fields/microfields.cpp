#include "fields/microfields.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/vtkio.h"
#include "reduced/driver.h"
#include "fields/export.h"
#include "reduced/loader.h"
#include "laws/materials.h"
#include "reduced/model.h"

namespace rom {

namespace {

std::filesystem::path at(const std::filesystem::path& dir, const std::string& name) {
    return dir.empty() ? std::filesystem::path(name) : dir / name;
}

// How a text file ends: whether its last byte is a line feed, and the first
// line after line `after` that holds more than blanks (0: none).
struct TextEnd {
    bool line_feed = true;
    long data_after = 0;
};
TextEnd text_end(const std::filesystem::path& file, long after) {
    TextEnd t;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) fail_input(file.string() + ": cannot open for reading: " + std::strerror(errno));
    char buf[1 << 16];
    long line = 1;
    char last = '\n';
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n')
                ++line;
            else if (line > after && !t.data_after && c != ' ' && c != '\t' && c != '\r')
                t.data_after = line;
            last = c;
        }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) fail_input(file.string() + ": cannot be read");
    t.line_feed = last == '\n';
    return t;
}

}  // namespace

void microfields(const Console& out, const std::filesystem::path& dir, const FieldsOptions& fields) {
    // Plane strain (sigeps.dat: three strain and stress pairs per line) or
    // a 3-D model of hexahedra (six pairs), as modeldata.dat marks it.
    const Kinematics kin = model_kinematics(dir);
    if (kin.dim == 3 && !(kin == Kinematics::solid_hex8()))
        fail_input("modeldata.dat: microfields writes 3-D models of 8-node hexahedra, not " + kin.name());
    const std::size_t pairs = static_cast<std::size_t>(kin.ncomp);
    microstrctrvs m;
    setmicrostrctrvs(m, kin, out, dir);
    use_folder_materials(m, dir, nullptr);

    // Every input is read before the first file is written, so that a bad
    // input leaves no partial set of step files.
    std::int32_t nsteps = 0;
    countlines("xi.dat", nsteps, Console(), dir);
    if (nsteps == 0) fail_input("xi.dat:1: the file is empty: no load step to write");
    // The coefficients of a step are held once they are read: the line
    // count sizes nothing the file does not fill.
    std::vector<std::vector<double>> xi;
    {
        FreeReader in(at(dir, "xi.dat"), Values::Finite);
        for (int k = 1; k <= nsteps; ++k) {
            const long first = in.line() + 1;  // the line the report names
            try {
                xi.emplace_back();
                in.append_reals(xi.back(), static_cast<std::size_t>(m.nn));
            } catch (const EndOfFileError& e) {
                fail_input(e.file() + ":" + std::to_string(first) + ": the file ends while reading the " +
                           std::to_string(m.nn) + " mode coefficients of load step " + std::to_string(k) + " of " +
                           std::to_string(nsteps) + " counted lines");
            }
        }
        // A last line without its line end was cut while it was written: its
        // last number may have lost digits.
        if (!text_end(at(dir, "xi.dat"), 0).line_feed)
            fail_input("xi.dat:" + std::to_string(in.line()) + ": the last line has no line end (the file was cut while it was written)");
    }
    std::vector<std::array<double, 6>> eps(xi.size());
    {
        FreeReader in(at(dir, "sigeps.dat"), Values::Finite);
        std::vector<double> row_values(2 * pairs);
        std::span<double> row(row_values);
        for (int line = 1; line <= nsteps + 1; ++line) {
            const long first = in.line() + 1;
            try {
                in.reals(row);
            } catch (const EndOfFileError& e) {
                fail_input(e.file() + ":" + std::to_string(first) + ": the file ends before line " +
                           std::to_string(first) + " has its " + std::to_string(2 * pairs) + " values, but it needs " + std::to_string(nsteps + 1) +
                           " lines (a first line, then the strain and stress of each of the " + std::to_string(nsteps) +
                           " load steps of xi.dat)");
            }
            if (line > 1)  // the strain of each pair: plane strain eps11, eps22, eps12*sqrt2; 3-D the laws' six
                for (std::size_t c = 0; c < pairs; ++c) eps[line - 2][c] = row[2 * c];
        }
        // Lines beyond those the steps need are not read (a shorter xi.dat
        // replays the first steps); the last line read must be whole.
        const TextEnd end = text_end(at(dir, "sigeps.dat"), in.line());
        if (!end.data_after && !end.line_feed)
            fail_input("sigeps.dat:" + std::to_string(in.line()) + ": the last line has no line end (the file was cut while it was written)");
    }

    const std::vector<double> times =
        !fields.write ? std::vector<double>{}
        : fields.times.empty() ? driver_times(nsteps)
                               : load_step_times(fields.times.is_absolute() || dir.empty() ? fields.times : dir / fields.times, nsteps);

    // The step files and the collection replace the previous ones together
    // (an interrupted run leaves those whole and its own as .part files).
    // The steps asked for (--steps, --every): their files, with the step's
    // number or time as the collection's timestep.
    const int last = fields.last == 0 ? nsteps : fields.last;
    if (fields.first > nsteps || last > nsteps)
        fail_input("--steps " + std::to_string(fields.first) + ":" + std::to_string(last) + ": xi.dat holds " +
                   std::to_string(nsteps) + " load steps");
    const auto wanted = [&](int k) { return k >= fields.first && k <= last && (k - fields.first) % fields.every == 0; };
    ResultSet results;
    std::vector<std::string> names;
    std::vector<double> numbers, picked_times;
    for (int k = 1; k <= nsteps; ++k) {
        if (!wanted(k)) continue;
        writeprvw(m, std::span<const double>(eps[k - 1].data(), pairs), xi[k - 1], k, kin.dim, dir, &results);
        names.push_back("output_" + zero_padded(k, 7) + ".vtu");
        numbers.push_back(k);
        if (!times.empty()) picked_times.push_back(times[static_cast<std::size_t>(k - 1)]);
        out.put(Line() << "Wrote " << names.back() << " for load step" << k);
    }
    if (fields.every_step())
        vtk::write_pvd(at(dir, "output.pvd"), names, &results);
    else
        vtk::write_pvd(at(dir, "output.pvd"), names, numbers, &results);
    results.publish();
    out.put(Line() << "Wrote " << "output.pvd" << " listing" << static_cast<int>(names.size()) << "files.");
    if (!fields.write) return;

    // The replay carries the plastic history from step to step, so every
    // step is replayed in order, whether or not its file is wanted.
    // The fields series replaces the previous one as a whole, as the output series does.
    ResultSet fresults;
    FieldReplay replay(m);
    std::vector<std::string> files, gauss_files;
    for (int k = 1; k <= nsteps; ++k) {
        // The steps of a load case's result file last what its times say
        // (for laws with a viscosity); the driver's steps are rate-independent.
        const double dt = fields.times.empty() ? 0.0 : times[static_cast<std::size_t>(k - 1)] - (k > 1 ? times[static_cast<std::size_t>(k - 2)] : 0.0);
        const std::span<const double> e(eps[k - 1].data(), pairs);
        replay.step(e, xi[k - 1], dt);
        if (!wanted(k)) continue;
        files.push_back("fields_" + zero_padded(k, 7) + ".vtu");
        write_fields(at(dir, files.back()), m, replay, e, xi[k - 1], fields.encoding, &fresults);
        if (fields.gauss_points) {
            gauss_files.push_back("fields_gauss_" + zero_padded(k, 7) + ".vtu");
            write_gauss_fields(at(dir, gauss_files.back()), m, replay, fields.encoding, &fresults);
        }
    }
    const std::vector<double>& listed = fields.every_step() ? times : picked_times;
    vtk::write_pvd(at(dir, "fields.pvd"), files, listed, &fresults);
    if (fields.gauss_points) vtk::write_pvd(at(dir, "fields_gauss.pvd"), gauss_files, listed, &fresults);
    fresults.publish();
}

}  // namespace rom
