#include <iostream>

#include "aux/error.h"
#include "cloudreel/cloudreel.h"

int main() {
    return rom::run_program("cloudreel", std::cout, std::cerr,
                            [] { rom::cloud::cloudreel(".", rom::Console(std::cout)); });
}
