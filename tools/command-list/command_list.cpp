// Prints the front end's list of native command names, made from the command table:
//   build/asan/pelmar-command-list > web/core/nativeCommands.ts
#include <cstdio>

#include "lib/command_table.hpp"

int main() {
  const std::string text = pelmar::front_end_command_list();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
