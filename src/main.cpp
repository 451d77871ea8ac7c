// Entry point of the desktop program.
#include "common/log.hpp"

int main() {
  pelmar::log::info(pelmar::log::kLib, "Starting Pelmar...");
  return 0;
}
