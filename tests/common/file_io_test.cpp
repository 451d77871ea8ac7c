/*
 * Checks that lies_inside decides by whole path components and not by a common run of characters,
 * using a table of inner and outer paths.
 */
#include "common/file_io.hpp"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(LiesInside, ComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  // A folder counts as inside itself, a trailing slash on the outer path changes nothing, and a
  // relative path does not match an absolute one.
  const Case cases[] = {
      {"/opt/app/runtime/node/bin/node", "/opt/app/runtime", true},
      {"/opt/app/runtime/node/bin/node", "/opt/app/runtime/", true},
      {"/opt/app/runtime", "/opt/app/runtime", true},
      {"/opt/app/runtime", "/opt/app/runtime/", true},
      {"/opt/app/runtime-old/node", "/opt/app/runtime", false},  // a name that only starts alike
      {"/opt/app", "/opt/app/runtime", false},
      {"/usr/bin/node", "/opt/app/runtime", false},
      {"opt/app/runtime/node", "/opt/app/runtime", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

}  // namespace
}  // namespace pelmar
