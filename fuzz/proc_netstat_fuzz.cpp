// Process-tool output: /proc/net/tcp tables, "netstat -ano" lines, tasklist CSV and id lists.
// The first two bytes of the input are the port asked about.
#include <charconv>

#include "fuzz_contract.hpp"
#include "platform/port_holders.hpp"
#include "shell/single_instance.hpp"

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const auto text = fuzz::text_of(data + 2, size - 2);
  fuzz::never_throws([&] {
    (void)platform::parse_proc_net_tcp(text, port);
    for (const auto& pid : platform::parse_netstat_port_pids(text, port)) {
      fuzz::require(!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos, "a PID field is digits");
    }
    for (auto id : tasklist_csv_ids(text, 1)) fuzz::require(id != 1, "our own pid is skipped");
    for (auto id : id_per_line(text, 1)) fuzz::require(id != 1, "our own pid is skipped");
    if (auto id = parse_process_id(text)) {
      // What reads as an id prints back as that id's digits.
      auto again = parse_process_id(std::to_string(*id));
      fuzz::require(again == id, "an id reads back");
    }
  });
  return 0;
}
