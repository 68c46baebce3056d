/*
 * Checks that asset_key drops empty and dot segments and backslashes.
 */
#include <gtest/gtest.h>

#include "config/page_server.hpp"

TEST(PageServer, Placeholder) { EXPECT_EQ(qev::config::asset_key("a//b/./c\\d"), "/a/b/c/d"); }
