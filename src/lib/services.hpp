#pragma once
// Every command the page may call, declared once: each member is the command's slot, naming it,
// fixing how it runs and listing the readers of its arguments (lib/command_slot.hpp). The
// registry serves the slots and the front end's list of names is made from them, in the order
// declared here. The slots are grouped by the module that serves them; a module binds its own in
// its own file (for example `bind_gateway_commands(Services&, GatewayClient&, AppHandle&)`),
// capturing whatever it needs (the shared gateway client, the application handle). A slot nobody
// has bound yet answers "<command> is not available yet".
//
// A serving function takes the arguments in the readers' order; optional texts arrive as
// std::nullopt when the page left them out or sent null.
#include <string>
#include <string_view>

#include "lib/command_slot.hpp"

namespace pelmar {

// "<command> is not available yet"
std::string not_available_text(std::string_view command);

// Window and quit commands of the desktop layer.
struct WindowCommands {
  CommandSlot<> quit_app{"quit_app", RunKind::Task};
  CommandSlot<> close_window{"close_window", RunKind::Task};
  CommandSlot<> has_tray_host{"has_tray_host", RunKind::Inline};
};

// The desktop shell's own commands (settings store, device identity, file export, proxy, the
// gateway token's and the remembered login password's credential-store entries).
struct ShellCommands {
  CommandSlot<> get_app_version{"get_app_version", RunKind::Sync};  // bound by the registry
  CommandSlot<arg::Text> read_pelmar_config{"read_pelmar_config", RunKind::Sync, {"key"}};
  CommandSlot<arg::Text, arg::Value> write_pelmar_config{"write_pelmar_config", RunKind::Inline, {"key"}, {"value"}};
  CommandSlot<> get_machine_hash{"get_machine_hash", RunKind::Inline};
  CommandSlot<> get_device_name{"get_device_name", RunKind::Sync};
  CommandSlot<arg::Request> pelmar_fetch{"pelmar_fetch", RunKind::Task, {"req"}};
  CommandSlot<arg::Text, arg::Text, arg::Flag> write_file{
      "write_file", RunKind::Inline, {"path"}, {"content"}, {"overwrite", true}};
  // The front end's gateway token in the credential store (lib/gateway_token_secret.hpp).
  CommandSlot<> get_gateway_token_secret{"get_gateway_token_secret", RunKind::Task};
  CommandSlot<arg::Text> set_gateway_token_secret{"set_gateway_token_secret", RunKind::Task, {"token"}};
  // The login screen's remembered password in the credential store (lib/login_password_secret.hpp).
  CommandSlot<arg::Flag> get_login_password_secret{"get_login_password_secret", RunKind::Task, {"prompt", true}};
  CommandSlot<arg::Text> set_login_password_secret{"set_login_password_secret", RunKind::Task, {"password"}};
};

// The gateway host.
struct GatewayCommands {
  CommandSlot<arg::MaybeText, arg::MaybeText> connect_gateway{"connect_gateway", RunKind::Task, {"url"}, {"token"}};
  CommandSlot<> disconnect_gateway{"disconnect_gateway", RunKind::Inline};
  CommandSlot<> get_connection_state{"get_connection_state", RunKind::Inline};
  CommandSlot<> get_gateway_diag{"get_gateway_diag", RunKind::Sync};
  CommandSlot<arg::Text, arg::Value> gateway_rpc{"gateway_rpc", RunKind::Task, {"method"}, {"params"}};
  CommandSlot<arg::Text, arg::Text> chat_with_agent{"chat_with_agent", RunKind::Task, {"agentId"}, {"message"}};
  CommandSlot<> get_channels{"get_channels", RunKind::Task};
  CommandSlot<arg::Text, arg::Text> send_message{"send_message", RunKind::Task, {"channel"}, {"content"}};
};

// The gateway configuration.
struct ConfigCommands {
  CommandSlot<> has_ai_provider{"has_ai_provider", RunKind::Sync};
  CommandSlot<> get_openclaw_token{"get_openclaw_token", RunKind::Sync};
  CommandSlot<> get_wecom_accounts{"get_wecom_accounts", RunKind::Sync};
  CommandSlot<> get_web_search_config{"get_web_search_config", RunKind::Sync};
  CommandSlot<> get_ai_provider_config{"get_ai_provider_config", RunKind::Inline};
  CommandSlot<arg::Text, arg::Text, arg::MaybeText> configure_ai_provider{
      "configure_ai_provider", RunKind::Task, {"provider"}, {"apiKey"}, {"baseUrl"}};
  CommandSlot<arg::Text, arg::Text, arg::MaybeText> test_ai_connection{
      "test_ai_connection", RunKind::Task, {"provider"}, {"apiKey"}, {"baseUrl"}};
  CommandSlot<arg::MaybeText, arg::MaybeText> configure_web_search{
      "configure_web_search", RunKind::Task, {"minimaxKey"}, {"tavilyKey"}};
  // The serving module reads the records and reports a bad one as
  // invalid_args_text("accounts", "save_wecom_accounts", reason).
  CommandSlot<arg::Sequence> save_wecom_accounts{"save_wecom_accounts", RunKind::Task, {"accounts"}};
  CommandSlot<> get_wecom_status{"get_wecom_status", RunKind::Task};
};

// Agent management. `account` is the signed-in chat account: an agent recorded as bound to
// another account's bot is marked in the list and refused by the commands that change it.
struct AgentCommands {
  CommandSlot<arg::MaybeText> list_agents{"list_agents", RunKind::Task, {"account"}};
  CommandSlot<arg::Text, arg::MaybeText> delete_openclaw_agent{
      "delete_openclaw_agent", RunKind::Task, {"agentId"}, {"account"}};
  CommandSlot<arg::Text, arg::Text, arg::Text, arg::MaybeText> register_openclaw_agent{
      "register_openclaw_agent", RunKind::Task, {"agentId"}, {"agentName"}, {"identityContent"}, {"account"}};
  CommandSlot<arg::Text, arg::Text> read_openclaw_agent_file{
      "read_openclaw_agent_file", RunKind::Task, {"agentId"}, {"fileType"}};
  CommandSlot<arg::Text, arg::Text, arg::Text, arg::MaybeText> write_openclaw_agent_file{
      "write_openclaw_agent_file", RunKind::Task, {"agentId"}, {"fileType"}, {"content"}, {"account"}};
  CommandSlot<arg::Text, arg::Text, arg::Text, arg::MaybeText> write_openclaw_agent_skill{
      "write_openclaw_agent_skill", RunKind::Task, {"agentId"}, {"skillName"}, {"content"}, {"account"}};
  CommandSlot<arg::Text, arg::MaybeText> clear_agent_sessions{
      "clear_agent_sessions", RunKind::Task, {"agentId"}, {"account"}};
  CommandSlot<arg::Text, arg::Text, arg::Text> claim_openclaw_agent{
      "claim_openclaw_agent", RunKind::Task, {"agentId"}, {"account"}, {"botId"}};
  // The account and bot this machine recorded the agent as bound to ({account, botId}), or null.
  CommandSlot<arg::Text> get_openclaw_agent_owner{"get_openclaw_agent_owner", RunKind::Task, {"agentId"}};
  // The id of the program's guest agent of the agent, where strangers' turns run, or null.
  CommandSlot<arg::Text> get_openclaw_guest_agent{"get_openclaw_guest_agent", RunKind::Task, {"agentId"}};
  // `bindings` arrives as the JSON array the page sent ([{agentId, botId}]); the serving module
  // reports a bad one as invalid_args_text("bindings", "sync_openclaw_agent_owners", reason).
  CommandSlot<arg::Text, arg::Value> sync_openclaw_agent_owners{
      "sync_openclaw_agent_owners", RunKind::Task, {"account"}, {"bindings"}};
};

// The updater.
struct UpdaterCommands {
  CommandSlot<> get_platform{"get_platform", RunKind::Sync};
  CommandSlot<> check_update{"check_update", RunKind::Task};
  CommandSlot<> get_update_server{"get_update_server", RunKind::Sync};
  CommandSlot<arg::Text, arg::Text, arg::Text> install_update{
      "install_update", RunKind::Task, {"downloadUrl"}, {"password"}, {"packageType"}};
};

// The groups in table order.
struct Services {
  WindowCommands window;
  ShellCommands shell;
  GatewayCommands gateway;
  ConfigCommands config;
  AgentCommands agents;
  UpdaterCommands updater;
};

// The shell's commands bound to the functions that serve them (those that exist so far).
void bind_shell_commands(Services& services);

}  // namespace pelmar
