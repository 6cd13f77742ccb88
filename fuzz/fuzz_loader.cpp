// libFuzzer target: the model loader on a model folder whose files are cut
// from the fuzzer's bytes (separated by 0xff bytes, in the order below).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "toolkit/error.h"
#include "reduced/loader.h"

// Rebuilds the model folder from the input on every call, then loads it into a fresh model; a
// rom::Error or a failed allocation is an accepted outcome, and any other exception escapes to the
// fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const names[] = {"nodes_micro.dat", "elements_micro.dat", "modes_micro.dat", "modeldata.dat",
                                        "WW_1.dat",        "WW_2.dat",           "aa_1_001.dat",    "aa_2_001.dat",
                                        "aa_1_002.dat",    "aa_2_002.dat"};
    static const std::filesystem::path dir = "/tmp/fuzz_loader." + std::to_string(::getpid());
    // The folder's path is kept for the whole process, so files of a previous input would
    // otherwise remain when this one has fewer pieces.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::size_t start = 0, file = 0;
    // Running to i == size writes the last piece, which no separator ends: the bytes 41 ff 42 give
    // nodes_micro.dat "A" and, at i = 3, elements_micro.dat "B", with the other eight files
    // absent. Bytes after a tenth separator are ignored.
    for (std::size_t i = 0; i <= size && file < std::size(names); ++i) {
        // The end test comes first so that data[size] is not read.
        if (i == size || data[i] == 0xff) {
            std::ofstream(dir / names[file++], std::ios::binary)
                .write(reinterpret_cast<const char*>(data + start), static_cast<std::streamsize>(i - start));
            start = i + 1;
        }
    }
    try {
        rom::microstrctrvs m;
        rom::setmicrostrctrvs(m, 2, 4, rom::Console(), dir, 256e6);
    } catch (const rom::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
