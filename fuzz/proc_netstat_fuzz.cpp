// Process-tool output: /proc/net/tcp tables and "netstat -ano" lines.
// The first two bytes of the input are the port asked about.
#include "fuzz_contract.hpp"
#include "platform/port_holders.hpp"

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
  });
  return 0;
}
