/*
 * Pins how a version text becomes numbers and how two texts are compared. A piece between dots
 * that is not entirely a number is dropped, not read as zero, so later numbers move forward, and
 * this decides several of the comparisons.
 */
#include "updater/versions.hpp"

#include <gtest/gtest.h>

using pelmar::updater::parse_version;
using pelmar::updater::version_newer;
using Numbers = std::vector<std::uint32_t>;

TEST(ParseVersion, ReadsEachPieceOrDropsIt) {
  // "r2.0.0" loses its first piece and gives 0, 0. One leading plus is accepted, two are not;
  // 4294967296 no longer fits 32 bits and is dropped.
  struct Case {
    std::string text;
    Numbers numbers;
  } cases[] = {
      {"1.4.0", {1, 4, 0}},
      {"1.5.0-beta", {1, 5}},
      {"r2.0.0", {0, 0}},
      {" 1.5.0", {5, 0}},
      {"-1.5.0", {5, 0}},
      {"1..5", {1, 5}},
      {"", {}},
      {"abc", {}},
      {".", {}},
      {"+1.+5.0", {1, 5, 0}},
      {"++1.5", {5}},
      {"4294967296.1.0", {1, 0}},
      {"4294967295.0", {4294967295u, 0}},
      {"007.1.0", {7, 1, 0}},
      {"1.4.0.7", {1, 4, 0, 7}},
      {".1.", {1}},
      {"1. 2", {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.numbers) << '"' << c.text << '"';
}

TEST(VersionNewer, ComparesTheFirstThreeNumbers) {
  // Missing numbers count as 0 and a fourth is ignored. " 1.5.0" reads as 5, 0 and so beats 1.4.0.
  struct Case {
    std::string first, second;
    bool newer;
  } cases[] = {
      {"1.5.0", "1.4.0", true},   {"1.4.0", "1.4.0", false},  {"1.4.0", "1.5.0", false},
      {"1.10.0", "1.9.9", true},  {"1.4", "1.4.0", false},    {"1.4.0", "1.4", false},
      {"2", "1.99.99", true},     {"1.4.0.7", "1.4.0", false}, {"1.5.0-beta", "1.5.0", false},
      {"1.5.0", "1.5.0-beta", false}, {"r2.0.0", "1.4.0", false}, {" 1.5.0", "1.4.0", true},
      {"-1.5.0", "1.4.0", true},  {"1..5", "1.5.0", false},   {"1.5.0", "1..5", false},
      {"", "0.0.0", false},       {"abc", "0.0.0", false},    {".", "0.0.1", false},
      {"0.0.1", "", true},        {"4294967295.0.0", "4294967294.9.9", true},
      {"1.4.1", "0.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_newer(c.first, c.second), c.newer) << c.first << " vs " << c.second;
}
