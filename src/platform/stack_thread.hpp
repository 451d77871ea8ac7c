#pragma once
// Runs one job on a new thread with a stack of a given size and waits for it.
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace pelmar::platform {

// Fails only when the thread cannot be created; the job itself runs to its end first.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, const std::function<void()>& job);

}  // namespace pelmar::platform
