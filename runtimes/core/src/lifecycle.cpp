/*
 * Ends a module's life: new calls are refused first, and the library handle is closed last.
 */
#include "lifecycle.hpp"

#include <dlfcn.h>

#include <thread>

#include "call.hpp"

namespace quorrel::core {

void soft_unload(ModuleState& state) {
  bool expected = false;
  if (!state.unloading->compare_exchange_strong(expected, true)) return;
  if (state.release_hook) state.release_hook(state.release_context);
  wait_for_calls(state);
}

void force_unload(ModuleState& state) {
  soft_unload(state);
  void* handle = nullptr;
  {
    std::lock_guard lock(state.library_mutex);
    // Taken and cleared under the lock, so a repeated force unload finds null and skips dlclose.
    handle = state.library;
    state.library = nullptr;
    if (handle) state.closed.store(true);
  }
  if (handle) dlclose(handle);
}

}  // namespace quorrel::core
