// The reels machine (reels_machine.h) as a GoogleTest fixture.
#pragma once

#include <gtest/gtest.h>

#include "reels_machine.h"

namespace reelse2e {

class machine : public ::testing::Test, public reelsMachine {
 protected:
  void SetUp() override { ASSERT_NO_THROW(setUp()); }
};

}  // namespace reelse2e
