/*
 * Writes the rows of a load case run to a result file and compares two such files.
 * LoadResultWriter settles the format when it is constructed, either CSV with a header row or
 * plain columns under '#' lines, and each row call adds one line. result_rows reads both formats
 * back, and compare_results sets the numbers against each other within the limits that
 * parse_tolerance reads. What ties these together is the column order: the column lists, the two
 * row methods and the names and limits in compare_results must change together.
 */
#include "mixed/loadrun.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/mandel.h"
#include "toolkit/tomlread.h"

namespace rom {

namespace {

// The description in what goes only into the plain format; the CSV header holds name and unit.
struct Column {
    std::string name, unit, what;
};

// The order must match row(const Increment&), which writes its values without looking at these
// names.
std::vector<Column> columns(ShearStrain shear, const std::string& inner) {
    return {{"increment", "-", "accepted increment"},
            {"time", "s", "time at the end of the increment"},
            {"eps11", "-", "strain 11"},
            {"eps22", "-", "strain 22"},
            {shear == ShearStrain::Gamma ? "gamma12" : "eps12", "-",
             shear == ShearStrain::Gamma ? "engineering shear strain 2 eps12" : "shear strain, tensor component"},
            {"sig11", "MPa", "stress 11"},
            {"sig22", "MPa", "stress 22"},
            {"sig12", "MPa", "shear stress"},
            {"newton", "-", "Newton corrections of the mixed control"},
            {"inner", "-", inner}};
}

// The columns of a 3-D point.
std::vector<Column> columns6(ShearStrain shear, const std::string& inner) {
    const bool g = shear == ShearStrain::Gamma;
    // The component is appended to these texts, which is why one ends in "eps", giving "2 eps23",
    // and the other in a blank, giving "component 23".
    const std::string e = g ? "gamma" : "eps", what = g ? "engineering shear strain 2 eps" : "shear strain, tensor component ";
    std::vector<Column> c{{"increment", "-", "accepted increment"}, {"time", "s", "time at the end of the increment"},
                          {"eps11", "-", "strain 11"}, {"eps22", "-", "strain 22"}, {"eps33", "-", "strain 33"}};
    for (const char* ij : {"23", "13", "12"}) c.push_back({e + ij, "-", what + ij});
    for (const char* ij : {"11", "22", "33"}) c.push_back({std::string("sig") + ij, "MPa", std::string("stress ") + ij});
    for (const char* ij : {"23", "13", "12"}) c.push_back({std::string("sig") + ij, "MPa", std::string("shear stress ") + ij});
    c.push_back({"newton", "-", "Newton corrections of the mixed control"});
    c.push_back({"inner", "-", inner});
    return c;
}

using mandel::sqrt2;

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// independent of the locale: 0.1 stays "0.1". Such a text has at most 24 characters, so the buffer
// is long enough.
std::string csv_real(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The numbers of every data row of a result file in either format.
std::vector<std::vector<double>> result_rows(const std::filesystem::path& file, std::size_t least = 8) {
    // A folder, a FIFO or a device is refused, not read or waited on.
    if (std::error_code ec; std::filesystem::exists(file, ec)) ::close(open_regular(file.string(), file.string()));
    std::ifstream in(file);
    // A file that does not exist skips the check above and is reported here.
    if (!in) fail_input(file.string() + ": cannot open the result file");
    std::vector<std::vector<double>> rows;
    std::string line;
    for (long n = 1; std::getline(in, line); ++n) {
        const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
        std::size_t i = 0;
        while (i < line.size() && sep(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        // Only the first line may be a header, recognised by the name of the first column; the
        // same word further down fails as a number.
        if (n == 1 && line.rfind("increment", i) == i) continue;  // the CSV header row
        std::vector<double> row;
        while (i < line.size()) {
            std::size_t j = i;
            while (j < line.size() && !sep(line[j])) ++j;
            double v = 0;
            // The free-format writer's exponent form 1.0E-003 reads as it is.
            const auto r = std::from_chars(line.data() + i, line.data() + j, v);
            if (r.ec != std::errc() || r.ptr != line.data() + j)
                fail_input(file.string() + ":" + std::to_string(n) + ": expected a number, found \"" +
                           line.substr(i, j - i) + "\"");
            row.push_back(v);
            i = j;
            while (i < line.size() && sep(line[i])) ++i;
        }
        // least is a lower bound, so rows may carry further columns, such as the newton and inner
        // counts, or end before them.
        if (row.size() < least)
            fail_input(file.string() + ":" + std::to_string(n) + ": expected at least " + std::to_string(least) +
                       " values, found " +
                       std::to_string(row.size()));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

LoadResultWriter::LoadResultWriter(const std::filesystem::path& file, bool csv, ShearStrain shear,
                                   const std::string& title, const std::string& inner, ResultSet* set,
                                   int components)
    : f_(file, set), csv_(csv), shear_(shear) {
    const auto cols = components == 6 ? columns6(shear, inner) : columns(shear, inner);
    // The CSV form starts with one row like "increment [-],time [s],eps11 [-]" and does not hold
    // the title. Its first word must remain "increment", by which result_rows knows the header.
    if (csv) {
        std::string h;
        for (std::size_t c = 0; c < cols.size(); ++c)
            h += (c ? "," : "") + cols[c].name + " [" + cols[c].unit + "]";
        f_.put(h);
        return;
    }
    f_.put("# " + title);
    for (std::size_t c = 0; c < cols.size(); ++c)
        f_.put("# column " + std::to_string(c + 1) + ": " + cols[c].name + " [" + cols[c].unit + "] " + cols[c].what);
}

void LoadResultWriter::row(const Increment& inc) {
    // The increment carries shears in the sqrt(2) form; the file gets the strain in the load
    // case's convention and the plain stress.
    const double e12 = shear_from_internal(shear_, inc.eps[2]);
    const double s12 = inc.sig[2] / sqrt2;
    if (csv_) {
        f_.put(std::to_string(inc.number) + "," + csv_real(inc.time) + "," + csv_real(inc.eps[0]) + "," +
               csv_real(inc.eps[1]) + "," + csv_real(e12) + "," + csv_real(inc.sig[0]) + "," + csv_real(inc.sig[1]) +
               "," + csv_real(s12) + "," + std::to_string(inc.newton) + "," + std::to_string(inc.inner));
        return;
    }
    f_.put(Line() << inc.number << inc.time << inc.eps[0] << inc.eps[1] << e12 << inc.sig[0] << inc.sig[1] << s12
                  << inc.newton << inc.inner);
}

// Gathers the real values in the order of columns6: time, six strains, six stresses. The increment
// number and the two counts stay outside v so that they are written as integers. Components run
// 11, 22, 33, 23, 13, 12, so from index 3 on they are shears and need converting.
void LoadResultWriter::row(const Increment6& inc) {
    std::vector<double> v{inc.time, inc.eps[0], inc.eps[1], inc.eps[2]};
    for (std::size_t c = 3; c < 6; ++c) v.push_back(shear_from_internal(shear_, inc.eps[c]));
    for (std::size_t c = 0; c < 6; ++c) v.push_back(c < 3 ? inc.sig[c] : inc.sig[c] / sqrt2);
    if (csv_) {
        std::string line = std::to_string(inc.number);
        for (const double x : v) line += "," + csv_real(x);
        f_.put(line + "," + std::to_string(inc.newton) + "," + std::to_string(inc.inner));
        return;
    }
    Line line;
    line << inc.number;
    for (const double x : v) line << x;
    f_.put(line << inc.newton << inc.inner);
}

// Reads items such as "time=1e-9,strain=1e-6" in any order. A quantity that is not named keeps its
// default, and one named twice takes the last value.
ReferenceTolerance parse_tolerance(const std::string& text) {
    ReferenceTolerance t;
    std::size_t i = 0;
    // The bound includes text.size(), so an empty text or a trailing comma still yields an empty
    // item, which is refused. In the example, the first item ends at 9 and i becomes 10; the
    // second ends at 21, and i = 22 ends the loop.
    while (i <= text.size()) {
        const std::size_t j = std::min(text.find(',', i), text.size());
        const std::string item = text.substr(i, j - i);
        const std::size_t eq = item.find('=');
        double v = 0;
        const char* b = item.data() + (eq == std::string::npos ? 0 : eq + 1);
        const auto r = std::from_chars(b, item.data() + item.size(), v);
        const std::string name = eq == std::string::npos ? "" : item.substr(0, eq);
        // Besides a missing '=' and trailing characters, this refuses negative values and NaN,
        // since v >= 0 is false for both.
        if (eq == std::string::npos || r.ec != std::errc() || r.ptr != item.data() + item.size() || !(v >= 0))
            fail_input("--tolerance: expected time=X, strain=Y or stress=Z (non-negative), found \"" + item + "\"");
        if (name == "time")
            t.time = v;
        else if (name == "strain")
            t.strain = v;
        else if (name == "stress")
            t.stress = v;
        else
            fail_input("--tolerance: unknown quantity \"" + name + "\" (expected time, strain or stress)");
        i = j + 1;
    }
    return t;
}

// Returns an empty string when the files agree, otherwise a text about the first difference, going
// row by row and then column by column.
std::string compare_results(const std::filesystem::path& result, const std::filesystem::path& reference,
                            const ReferenceTolerance& tol, int components) {
    // The newton and inner counts lie beyond columns and are not compared. strains is the index
    // just past the last strain: increment, time and three strains make 5, with six strains 8.
    const std::size_t columns = components == 6 ? 14 : 8, strains = components == 6 ? 8 : 5;
    const auto a = result_rows(result, columns), b = result_rows(reference, columns);
    // The shear strain is called "12 strain" because the column may hold eps12 or gamma12.
    static const char* const names3[8] = {"increment", "time", "eps11", "eps22", "12 strain", "sig11", "sig22", "sig12"};
    static const char* const names6[14] = {"increment", "time",  "eps11", "eps22", "eps33", "23 strain", "13 strain",
                                           "12 strain", "sig11", "sig22", "sig33", "sig23", "sig13",     "sig12"};
    const char* const* names = components == 6 ? names6 : names3;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            // The increment number must match exactly. With three components, columns 2 to 4 take
            // the strain limit and 5 to 7 the stress limit.
            const double t = c == 0 ? 0.0 : c == 1 ? tol.time : c < strains ? tol.strain : tol.stress;
            const double d = std::fabs(a[r][c] - b[r][c]);
            // The negated form also reports a NaN in either file, for which d <= t is false.
            if (!(d <= t))
                return "row " + std::to_string(r + 1) + ", column " + std::to_string(c + 1) + " (" + names[c] +
                       "): " + csv_real(a[r][c]) + " against the reference's " + csv_real(b[r][c]) + " (difference " +
                       csv_real(d) + ", tolerance " + csv_real(t) + ")";
        }
    // Checked after the shared rows, so a differing value is reported before a differing length.
    if (a.size() != b.size())
        return "the result has " + std::to_string(a.size()) + " rows, the reference " + std::to_string(b.size());
    return {};
}

}  // namespace rom
