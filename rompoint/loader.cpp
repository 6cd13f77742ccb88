#include "rompoint/loader.h"

#include "aux/error.h"

namespace rom {

void setmicrostrctrvs(microstrctrvs&, int, int, const Console&, const std::filesystem::path&) {
    fail_input("loader not built yet");
}

}  // namespace rom
