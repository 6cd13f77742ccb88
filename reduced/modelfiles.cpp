/*
 * Selects the files of a reduced model by name, packs them into one archive and unpacks such an
 * archive again. Packing and unpacking share one name test, so what goes in and what may come out
 * follow the same rule, and both need modeldata.dat. ModelSource builds on the unpacking: a
 * regular file is unpacked into a temporary folder removed with the object, while other paths are
 * passed on unchanged.
 */
#include "reduced/modelfiles.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "toolkit/archive.h"
#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

namespace rom {

namespace fs = std::filesystem;

bool is_model_file_name(const std::string& name) {
    // Compiled once, on the first call. Phases have one digit from 1 to 9 and modes exactly three:
    // aa_2_013.dat matches, aa_10_001.dat does not.
    static const std::regex model_file(
        "modeldata\\.dat|modes_micro\\.dat|nodes_micro\\.dat|elements_micro\\.dat|WW_[1-9]\\.dat|"
        "(aa|afull)_[1-9]_[0-9]{3}\\.dat|materials\\.toml|materials_model\\.toml|accuracy\\.toml");
    // The whole name must match, so a name with a folder part, such as ../modeldata.dat, is
    // refused.
    return std::regex_match(name, model_file);
}

std::vector<std::string> model_file_names(const fs::path& dir) {
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    std::error_code ec;
    if (!fs::is_directory(d, ec)) fail_input(d.string() + ": not a folder of a model");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d, ec)) {
        const std::string n = e.path().filename().string();
        if (is_model_file_name(n) && e.is_regular_file(ec)) names.push_back(n);
    }
    if (ec) fail_input(d.string() + ": cannot list the folder: " + ec.message());
    // Directory iteration has no specified order; sorting makes the returned list, and the order
    // of entries in a pack, repeatable.
    std::sort(names.begin(), names.end());
    if (std::find(names.begin(), names.end(), "modeldata.dat") == names.end())
        fail_input(d.string() + ": no model here (modeldata.dat is missing)");
    return names;
}

std::vector<std::string> pack_model(const fs::path& dir, const fs::path& file) {
    const std::vector<std::string> names = model_file_names(dir);
    std::vector<ArchiveEntry> entries;
    for (const std::string& n : names) {
        const fs::path p = (dir.empty() ? fs::path(".") : dir) / n;
        std::ifstream in(p, std::ios::binary);
        if (!in) fail_input(p.string() + ": cannot open for reading: " + std::strerror(errno));
        entries.push_back({n, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
        if (in.bad()) fail_input(p.string() + ": read failed");
    }
    write_archive(file, entries);
    return names;
}

std::vector<std::string> unpack_model(const fs::path& file, const fs::path& dir) {
    const std::vector<ArchiveEntry> entries = read_archive(file);
    bool has_data = false;
    // All names are checked before the first write, so one foreign entry leaves the target folder
    // untouched.
    for (const ArchiveEntry& e : entries) {
        if (!is_model_file_name(e.name))
            fail_input(file.string() + ": entry \"" + e.name + "\" is not a file of a model; nothing was unpacked");
        has_data = has_data || e.name == "modeldata.dat";
    }
    if (!has_data) fail_input(file.string() + ": not a packed model (it holds no modeldata.dat); nothing was unpacked");
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) fail_input(dir.string() + ": cannot create the folder: " + ec.message());
    // The files replace the previous ones together.
    ResultSet set;
    std::vector<std::string> names;
    for (const ArchiveEntry& e : entries) {
        OutFile out(dir.empty() ? fs::path(e.name) : dir / e.name, &set);
        out.write(e.contents);
        out.close();
        names.push_back(e.name);
    }
    set.publish();
    return names;
}

ModelSource::ModelSource(const fs::path& path) : folder_(path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;  // a folder (or nothing: the loader says what is missing)
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "rompoint-model-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; afterwards
    // the pattern holds the real path.
    if (!::mkdtemp(pattern.data()))
        fail_input(path.string() + ": cannot make a temporary folder to unpack the model into: " + std::strerror(errno));
    temp_ = pattern;
    try {
        // A constructor that throws gets no destructor call, so the folder has to be removed here
        // before the error is passed on.
        unpack_model(path, temp_);
    } catch (...) {
        fs::remove_all(temp_, ec);
        throw;
    }
    folder_ = temp_;
}

ModelSource::~ModelSource() {
    std::error_code ec;
    // An empty temp_ means nothing was unpacked, so the caller's own folder is never deleted. The
    // error_code overload reports failures without throwing from the destructor.
    if (!temp_.empty()) fs::remove_all(temp_, ec);
}

}  // namespace rom
