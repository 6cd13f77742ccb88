/*
 * Checks the exact text one streamed real produces.
 */
#include <gtest/gtest.h>

#include "toolkit/ffwrite.h"

// Leading and trailing blanks must match too.
TEST(Smoke, OneReal) { EXPECT_EQ((rom::Line() << 1.0).str(), "   1.0000000000000000     "); }
