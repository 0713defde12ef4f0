/*
 * Checks that models_version, declared by hand here, links and returns 2.
 */
#include <gtest/gtest.h>
namespace nimbet::api { int models_version(); }
TEST(ApiTypes, Links) { EXPECT_EQ(nimbet::api::models_version(), 2); }
