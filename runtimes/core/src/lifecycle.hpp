#pragma once
// The end of a module's life: soft unload stops new calls and waits for running ones; force
// unload also closes the library handle that binding opened.
#include "module.hpp"

namespace quorrel::core {

void soft_unload(ModuleState& state);
void force_unload(ModuleState& state);

}  // namespace quorrel::core
