/*
 * Checks that parse_count turns empty text into -1 and a digit into its value.
 */
#include "control/command_line.h"

#include <gtest/gtest.h>

TEST(ParseCount, Values)
{
    EXPECT_EQ(control::parse_count(""), -1);
    EXPECT_EQ(control::parse_count("5"), 5);
}
