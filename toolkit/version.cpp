/*
 * Returns the version text and number held by two macros.
 */
#include "toolkit/version.h"

namespace rom {

const char* version() noexcept { return ROM_VERSION; }
int version_number() noexcept { return ROM_VERSION_NUMBER; }

}  // namespace rom
