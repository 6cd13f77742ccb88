#include <iostream>

#include "aux/error.h"
#include "rompoint/driver.h"

int main() {
    std::ios::sync_with_stdio(false);
    return rom::run_program("rompoint", std::cout, std::cerr,
                            [] { rom::rompoint_driver(std::cin, rom::Console(std::cout)); });
}
