// libFuzzer target: the free-format reader on arbitrary bytes. The first byte
// chooses the sequence of reads (reals or integers, how many, one line or
// not); the rest is the file. Any failure must be a clean rom::Error.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string path = "/tmp/fuzz_ffread." + std::to_string(::getpid());
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    const unsigned plan = data[0];
    try {
        rom::FreeReader in(path);
        std::vector<double> r(plan % 7);
        std::vector<std::int32_t> n(plan / 7 % 5);
        for (int i = 0; i < 64; ++i) {
            if ((plan >> (i % 8)) & 1)
                in.reals(r, (plan & 0x80) != 0);
            else
                in.ints(n);
        }
    } catch (const rom::Error&) {
    }
    return 0;
}
