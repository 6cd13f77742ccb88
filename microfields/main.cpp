#include <iostream>

#include "aux/error.h"
#include "microfields/microfields.h"

int main() {
    std::ios::sync_with_stdio(false);
    return rom::run_program("microfields", std::cout, std::cerr, [] { rom::microfields(rom::Console(std::cout)); });
}
