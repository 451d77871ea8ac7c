// Every command's argument reader, through the registry as the page reaches it: one payload
// text is sent to each command of the table. Each request is answered exactly once, and a
// command runs only when its arguments were read.
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz_contract.hpp"
#include "lib/command_registry.hpp"

using namespace pelmar;

namespace {

class InlineExecutor final : public CommandExecutor {
 public:
  void spawn(Task task) override { task(); }
};

// The last command that ran, set by every service.
std::string g_ran;

struct Ran {
  const char* name;
  template <class... A>
  CommandResult operator()(A&&...) const {
    g_ran = name;
    return CommandValue(name);
  }
};

Services recording_services() {
  Services s;
#define PELMAR_RAN(group, name) s.group.name = Ran{#name}
  PELMAR_RAN(window, quit_app);
  PELMAR_RAN(window, close_window);
  PELMAR_RAN(window, has_tray_host);
  PELMAR_RAN(shell, read_pelmar_config);
  PELMAR_RAN(shell, write_pelmar_config);
  PELMAR_RAN(shell, get_machine_hash);
  PELMAR_RAN(shell, get_device_name);
  PELMAR_RAN(shell, pelmar_fetch);
  PELMAR_RAN(shell, write_file);
  PELMAR_RAN(shell, get_gateway_token_secret);
  PELMAR_RAN(shell, set_gateway_token_secret);
  PELMAR_RAN(shell, get_login_password_secret);
  PELMAR_RAN(shell, set_login_password_secret);
  PELMAR_RAN(gateway, connect_gateway);
  PELMAR_RAN(gateway, disconnect_gateway);
  PELMAR_RAN(gateway, get_connection_state);
  PELMAR_RAN(gateway, get_gateway_diag);
  PELMAR_RAN(gateway, gateway_rpc);
  PELMAR_RAN(gateway, chat_with_agent);
  PELMAR_RAN(gateway, get_channels);
  PELMAR_RAN(gateway, send_message);
  PELMAR_RAN(config, has_ai_provider);
  PELMAR_RAN(config, get_openclaw_token);
  PELMAR_RAN(config, get_wecom_accounts);
  PELMAR_RAN(config, get_web_search_config);
  PELMAR_RAN(config, get_ai_provider_config);
  PELMAR_RAN(config, configure_ai_provider);
  PELMAR_RAN(config, test_ai_connection);
  PELMAR_RAN(config, configure_web_search);
  PELMAR_RAN(config, save_wecom_accounts);
  PELMAR_RAN(config, get_wecom_status);
  PELMAR_RAN(agents, list_agents);
  PELMAR_RAN(agents, delete_openclaw_agent);
  PELMAR_RAN(agents, register_openclaw_agent);
  PELMAR_RAN(agents, read_openclaw_agent_file);
  PELMAR_RAN(agents, write_openclaw_agent_file);
  PELMAR_RAN(agents, write_openclaw_agent_skill);
  PELMAR_RAN(agents, clear_agent_sessions);
  PELMAR_RAN(agents, claim_openclaw_agent);
  PELMAR_RAN(agents, get_openclaw_agent_owner);
  PELMAR_RAN(agents, sync_openclaw_agent_owners);
  PELMAR_RAN(updater, get_platform);
  PELMAR_RAN(updater, check_update);
  PELMAR_RAN(updater, get_update_server);
  PELMAR_RAN(updater, install_update);
#undef PELMAR_RAN
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    static InlineExecutor executor;
    static CommandRegistry registry(recording_services(), executor, "1.0.0");
    for (const auto& command : command_table()) {
      int answers = 0;
      bool ok = false;
      nlohmann::ordered_json answer;
      g_ran.clear();
      {
        CommandRequest request{std::string(command.name), std::string(text), {},
                               Resolver([&](bool good, Resolver::Value value) {
                                 ++answers;
                                 ok = good;
                                 answer = std::move(value);
                               })};
        fuzz::require(registry.invoke_handler(request), "every command of the table is served");
      }
      fuzz::require(answers == 1, "every request is answered exactly once");
      if (!ok) {
        fuzz::require(answer.is_string(), "a refusal is a text");
        fuzz::require(g_ran.empty() || g_ran != command.name, "a refused command did not run");
      } else if (!g_ran.empty()) {
        fuzz::require(g_ran == command.name && answer == CommandValue(std::string(command.name)), "the command that ran is the one asked");
      }
    }
  });
  return 0;
}
