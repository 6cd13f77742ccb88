// libFuzzer target: the materials and the load-case reader on arbitrary
// bytes. The first byte chooses the reader (even: materials of 1 to 3
// phases, odd: a load case, whose table files are looked up next to it); the
// rest is the file. Any failure must be a clean rom::Error.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "toolkit/error.h"
#include "mixed/loadcase.h"
#include "laws/materials.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = "/tmp/fuzz_toml." + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::filesystem::path path = dir / "input.toml";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    try {
        if (data[0] % 2 == 0)
            rom::read_materials(path, 1 + data[0] / 2 % 3);
        else
            rom::read_load_case(path);
    } catch (const rom::Error&) {
    }
    return 0;
}
