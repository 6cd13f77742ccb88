#include <iostream>

#include "aux/error.h"

int main() {
    return rom::run_program("rompoint", std::cout, std::cerr, [] {});
}
