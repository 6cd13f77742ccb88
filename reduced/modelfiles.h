#pragma once
// The files that make a reduced model, and a model packed into one file
// (`rvereduce pack`): a gzip-compressed tar archive of exactly those files,
// which every program and the library load as they load the folder.
#include <filesystem>
#include <string>
#include <vector>

namespace rom {

/// True for the name of a file that belongs to a model: modeldata.dat,
/// modes_micro.dat, nodes_micro.dat, elements_micro.dat, WW_<p>.dat,
/// aa_<p>_<kkk>.dat, afull_<p>_<kkk>.dat, materials.toml,
/// materials_model.toml, accuracy.toml.
bool is_model_file_name(const std::string& name);

/// The model's files in `dir`, sorted by name; an input error where
/// modeldata.dat is not among them (the folder holds no model).
std::vector<std::string> model_file_names(const std::filesystem::path& dir);

/// Packs the model of `dir` into `file` (complete, or the previous file
/// intact); returns the names packed.
std::vector<std::string> pack_model(const std::filesystem::path& dir, const std::filesystem::path& file);

/// Writes the files of the packed model `file` into `dir` (created where
/// missing), each complete or the previous one intact; an entry that is not
/// a model file's name is an input error, and nothing is written then.
/// Returns the names written.
std::vector<std::string> unpack_model(const std::filesystem::path& file, const std::filesystem::path& dir);

/// A model to load: a folder as it is, or a packed model unpacked into a
/// private temporary folder that lives as long as this does.
class ModelSource {
public:
    explicit ModelSource(const std::filesystem::path& path);
    ~ModelSource();
    ModelSource(const ModelSource&) = delete;
    ModelSource& operator=(const ModelSource&) = delete;

    /// The folder to load from.
    const std::filesystem::path& folder() const noexcept { return folder_; }
    bool packed() const noexcept { return !temp_.empty(); }

private:
    std::filesystem::path folder_, temp_;
};

}  // namespace rom
