#pragma once
// What the page would get back for one bridge request, for the desktop layer's tests.
#include "platform/bridge.hpp"

namespace pelmar::testing {

struct PageAnswer {
  int count = 0;
  bool ok = false;
  platform::Resolver::Value value;
};

// The main window's page, as the bridge sees its caller.
inline const platform::Caller kMainPage{"main", "main", "pelmar://localhost/index.html", true};

// A resolver that records every answer it hands over (the bridge must hand over one).
inline platform::Resolver recording(PageAnswer& answer) {
  return platform::Resolver([&answer](bool ok, platform::Resolver::Value value) {
    ++answer.count;
    answer.ok = ok;
    answer.value = std::move(value);
  });
}

}  // namespace pelmar::testing
