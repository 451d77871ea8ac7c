#pragma once
// What serves each command of the table (lib/command_table.cpp), grouped by the module that
// serves it. Each member is a plain function object; a module binds its own members in its own
// file (for example `bind_gateway_commands(Services&, GatewayClient&, AppHandle&)`), capturing
// whatever it needs (the shared gateway client, the application handle). A member nobody has
// bound yet answers "<command> is not available yet".
//
// Argument order and names follow the commands' keys; optional texts arrive as std::nullopt when
// the page left them out or sent null.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/pelmar_fetch.hpp"

namespace pelmar {

// A command's answer: JSON whose objects keep the member order the command built.
using CommandValue = nlohmann::ordered_json;
using CommandResult = Result<CommandValue>;

template <class... Args>
using Command = std::function<CommandResult(Args...)>;

using OptionalText = std::optional<std::string>;

// "<command> is not available yet"
std::string not_available_text(std::string_view command);

// The desktop shell's own commands (settings store, device identity, file export, proxy, the
// gateway token's and the remembered login password's credential-store entries).
struct ShellCommands {
  Command<> get_app_version;  // bound by the registry to the configured version
  Command<std::string /*key*/> read_pelmar_config;
  Command<std::string /*key*/, nlohmann::json /*value*/> write_pelmar_config;
  Command<> get_machine_hash;
  Command<> get_device_name;
  Command<PelmarHttpRequest /*req*/> pelmar_fetch;
  Command<std::string /*path*/, std::string /*content*/, bool /*overwrite*/> write_file;
  // The front end's gateway token in the credential store (lib/gateway_token_secret.hpp).
  Command<> get_gateway_token_secret;
  Command<std::string /*token*/> set_gateway_token_secret;
  // The login screen's remembered password in the credential store (lib/login_password_secret.hpp).
  Command<bool /*prompt*/> get_login_password_secret;
  Command<std::string /*password*/> set_login_password_secret;
};

// Window and quit commands of the desktop layer.
struct WindowCommands {
  Command<> quit_app;
  Command<> close_window;
  Command<> has_tray_host;
};

// The gateway host.
struct GatewayCommands {
  Command<OptionalText /*url*/, OptionalText /*token*/> connect_gateway;
  Command<> disconnect_gateway;
  Command<> get_connection_state;
  Command<> get_gateway_diag;
  Command<std::string /*method*/, nlohmann::json /*params*/> gateway_rpc;
  Command<std::string /*agentId*/, std::string /*message*/> chat_with_agent;
  Command<> get_channels;
  Command<std::string /*channel*/, std::string /*content*/> send_message;
};

// The gateway configuration.
struct ConfigCommands {
  Command<> has_ai_provider;
  Command<> get_openclaw_token;
  Command<> get_wecom_accounts;
  Command<> get_web_search_config;
  Command<> get_ai_provider_config;
  Command<std::string /*provider*/, std::string /*apiKey*/, OptionalText /*baseUrl*/> configure_ai_provider;
  Command<std::string /*provider*/, std::string /*apiKey*/, OptionalText /*baseUrl*/> test_ai_connection;
  Command<OptionalText /*minimaxKey*/, OptionalText /*tavilyKey*/> configure_web_search;
  // `accounts` arrives as the JSON array the page sent; the serving module reads the records
  // and reports a bad one as invalid_args_text("accounts", "save_wecom_accounts", reason).
  Command<nlohmann::json /*accounts*/> save_wecom_accounts;
  Command<> get_wecom_status;
};

// Agent management. `account` is the signed-in chat account: an agent recorded as bound to
// another account's bot is marked in the list and refused by the commands that change it.
struct AgentCommands {
  Command<OptionalText /*account*/> list_agents;
  Command<std::string /*agentId*/, OptionalText /*account*/> delete_openclaw_agent;
  Command<std::string /*agentId*/, std::string /*agentName*/, std::string /*identityContent*/, OptionalText /*account*/>
      register_openclaw_agent;
  Command<std::string /*agentId*/, std::string /*fileType*/> read_openclaw_agent_file;
  Command<std::string /*agentId*/, std::string /*fileType*/, std::string /*content*/, OptionalText /*account*/>
      write_openclaw_agent_file;
  Command<std::string /*agentId*/, std::string /*skillName*/, std::string /*content*/, OptionalText /*account*/>
      write_openclaw_agent_skill;
  Command<std::string /*agentId*/, OptionalText /*account*/> clear_agent_sessions;
  Command<std::string /*agentId*/, std::string /*account*/, std::string /*botId*/> claim_openclaw_agent;
  // The account and bot this machine recorded the agent as bound to ({account, botId}), or null.
  Command<std::string /*agentId*/> get_openclaw_agent_owner;
  // `bindings` arrives as the JSON array the page sent ([{agentId, botId}]); the serving module
  // reports a bad one as invalid_args_text("bindings", "sync_openclaw_agent_owners", reason).
  Command<std::string /*account*/, nlohmann::json /*bindings*/> sync_openclaw_agent_owners;
};

// The updater.
struct UpdaterCommands {
  Command<> get_platform;
  Command<> check_update;
  Command<> get_update_server;
  Command<std::string /*downloadUrl*/, std::string /*password*/, std::string /*packageType*/> install_update;
};

struct Services {
  ShellCommands shell;
  WindowCommands window;
  GatewayCommands gateway;
  ConfigCommands config;
  AgentCommands agents;
  UpdaterCommands updater;
};

// The shell's commands bound to the functions that serve them (those that exist so far).
void bind_shell_commands(Services& services);

}  // namespace pelmar
