#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "../../support/engine_test_support.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/value.hpp"

namespace deririrore::referencing::testing {

using enginetest::json;

}  // namespace deririrore::referencing::testing
