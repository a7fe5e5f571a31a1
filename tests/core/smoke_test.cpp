/*
 * Checks HexForm's zero padding, its growth past two digits and negative input.
 */
#include <gtest/gtest.h>

#include "link/led_link.h"

TEST(HexForm, UpperCaseAtLeastTwoDigitsUnsigned) {
  EXPECT_EQ(varnix::HexForm(5), "05");
  EXPECT_EQ(varnix::HexForm(0x55), "55");
  EXPECT_EQ(varnix::HexForm(256), "100");
  EXPECT_EQ(varnix::HexForm(-1), "FFFFFFFF");
}
