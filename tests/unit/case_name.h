#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zonewarden::testing {

// Names a parameterised case by its table row's `name`, so that test output reads
// "Suite/Test/row_name" instead of a dump of the row.
struct CaseName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace zonewarden::testing
