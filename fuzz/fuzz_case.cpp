// libFuzzer target: the macroscopic case file's reader on arbitrary bytes
// (the whole input is the file; the mesh and the models it names are not
// read). Any failure must be a clean rom::Error.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "toolkit/error.h"
#include "fe2/case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = "/tmp/fuzz_case." + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::filesystem::path path = dir / "case.toml";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        rom::fe2::read_case(path);
    } catch (const rom::Error&) {
    }
    return 0;
}
