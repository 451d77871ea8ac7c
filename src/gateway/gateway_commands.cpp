/*
 * Joins the gateway client to the process supervisor and to the command registry. Start-up
 * settings and supervisor hooks go into one client, whose connect road calls those hooks; the
 * bound commands then share that client. Results pass through to_command, which keeps a failure's
 * error and turns a success into a CommandValue.
 */
#include "gateway/gateway_commands.hpp"

#include "gateway/agent_chat.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/supervisor.hpp"
#include "common/crash_log.hpp"

#include <thread>

namespace pelmar::gateway {

namespace {

CommandResult to_command(Result<nlohmann::json> result) {
  if (!result) return fail(std::move(result.error()));
  // Sorted objects stay in their order when copied.
  return CommandValue::parse(result->dump());
}

CommandResult to_command(Result<std::string> result) {
  if (!result) return fail(std::move(result.error()));
  return CommandValue(std::move(*result));
}

}  // namespace

// token_from_home lets a connect replace this token with a newer non-empty one from the home; a
// non-empty token without the flag would stay fixed.
GatewayConfig default_gateway_config() { return GatewayConfig{.token = read_gateway_token(), .token_from_home = true}; }

GatewayClientPtr manage_gateway_client() {
  GatewayClientOptions options;
  options.ensure_gateway_running = [] { ensure_gateway_running(); };
  options.check_gateway_start = [] { return check_gateway_start(); };
  // Runs only after a successful connect has ended its flight, so waiting here does not delay the
  // callers.
  options.gateway_serving = [] { note_gateway_serving(); };
  options.read_gateway_token = [] { return read_gateway_token(); };
  options.restart_gateway_unless_serving = [] { restart_gateway_unless_serving(); };
  return GatewayClient::create(default_gateway_config(), std::move(options));
}

void start_gateway_at_launch() {
  // Nothing joins this thread, and run_task keeps a failed start from escaping it, which would
  // terminate the program.
  std::thread([] { run_task([] { ensure_gateway_running(); }); }).detach();
}

void bind_gateway_commands(Services& services, GatewayClientPtr client, AppHandlePtr app) {
  GatewayCommands& commands = services.gateway;
  // Each lambda's copy of the pointer keeps the client alive while the command is bound.
  commands.connect_gateway = [client, app](OptionalText url, OptionalText token) {
    return to_command(connect_gateway(client, app, std::move(url), std::move(token)));
  };
  commands.disconnect_gateway = [client] { return CommandResult(CommandValue(disconnect_gateway(*client))); };
  commands.get_connection_state = [client] { return CommandResult(CommandValue(get_connection_state(*client))); };
  // The diagnosis cannot fail; wrapping it in a Result selects the JSON overload.
  commands.get_gateway_diag = [client] { return to_command(Result<nlohmann::json>(get_gateway_diag(*client))); };
  commands.gateway_rpc = [client](std::string method, nlohmann::json params) {
    return to_command(gateway_rpc(*client, std::move(method), std::move(params)));
  };
  commands.get_channels = [client] { return to_command(get_channels(*client)); };
  commands.send_message = [client](std::string channel, std::string content) {
    return to_command(send_message(*client, std::move(channel), std::move(content)));
  };
  commands.chat_with_agent = [](std::string agent_id, std::string message) {
    return to_command(chat_with_agent(agent_id, message));
  };
}

}  // namespace pelmar::gateway
