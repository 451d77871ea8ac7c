#include "lib/command_table.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>
#include <variant>

#include "common/json_errors.hpp"
#include "lib/command_registry.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

// A command's payload as its arguments are read from it by key, with the registry's error texts.
class Args {
 public:
  Args(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

  std::string error(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
  }

  // The member under `key`; null when the payload is an object without it (or not an object).
  Result<const json*> find(std::string_view key) const {
    if (std::holds_alternative<Bytes>(payload_.value)) {
      return fail(error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
    }
    const auto& object = std::get<json>(payload_.value);
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  Result<const json*> required(std::string_view key) const {
    auto found = find(key);
    if (found && !*found) return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
    return found;
  }

  const RepeatedMembers& repeated() const { return payload_.duplicate_keys; }

 private:
  std::string_view command_;
  const CommandPayload& payload_;
};

// The argument readers a row lists, one per argument of the serving member, in its order.
struct Text {
  using type = std::string;
  std::string_view key;
  Result<type> read(const Args& a) const {
    auto found = a.required(key);
    if (!found) return fail(found.error());
    if (!(*found)->is_string()) return fail(a.error(key, json_errors::invalid_type(**found, "a string")));
    return (*found)->get<std::string>();
  }
};

// Left out or null: std::nullopt.
struct MaybeText {
  using type = OptionalText;
  std::string_view key;
  Result<type> read(const Args& a) const {
    auto found = a.find(key);
    if (!found) return fail(found.error());
    if (!*found || (*found)->is_null()) return OptionalText{};
    if (!(*found)->is_string()) return fail(a.error(key, json_errors::invalid_type(**found, "a string")));
    return OptionalText((*found)->get<std::string>());
  }
};

// Left out or null: `fallback`.
struct Flag {
  using type = bool;
  std::string_view key;
  bool fallback;
  Result<type> read(const Args& a) const {
    auto found = a.find(key);
    if (!found) return fail(found.error());
    if (!*found || (*found)->is_null()) return fallback;
    if (!(*found)->is_boolean()) return fail(a.error(key, json_errors::invalid_type(**found, "a boolean")));
    return (*found)->get<bool>();
  }
};

// Any JSON value, null included; the serving module reads it.
struct Value {
  using type = json;
  std::string_view key;
  Result<type> read(const Args& a) const {
    auto found = a.required(key);
    if (!found) return fail(found.error());
    return **found;
  }
};

// A JSON array whose records the serving module reads.
struct Sequence {
  using type = json;
  std::string_view key;
  Result<type> read(const Args& a) const {
    auto found = Value{key}.read(a);
    if (found && !found->is_array()) return fail(a.error(key, json_errors::invalid_type(*found, "a sequence")));
    return found;
  }
};

// The proxy's request record; a member repeated in it is refused.
struct Request {
  using type = PelmarHttpRequest;
  std::string_view key;
  Result<type> read(const Args& a) const {
    auto found = a.required(key);
    if (!found) return fail(found.error());
    auto request = read_pelmar_http_request(**found, a.repeated().names_inside(key));
    if (!request) return fail(a.error(key, request.error()));
    return request;
  }
};

// A row: `name` runs as `run`, its arguments read in the order of `readers` (the first that fails
// is the answer) and handed to services.*group.*member.
template <class Group, class... A, class... R>
CommandSpec row(std::string_view name, RunKind run, Group Services::*group, Command<A...> Group::*member,
                R... readers) {
  static_assert(sizeof...(A) == sizeof...(R) && (std::is_same_v<A, typename R::type> && ...),
                "the readers give the serving member's arguments in its order");
  return {name, run, [name, group, member, readers...](const Services& s, const CommandPayload& payload) -> CommandResult {
            Args args(name, payload);
            std::optional<std::string> error;
            auto read = [&](const auto& reader) -> std::optional<typename std::decay_t<decltype(reader)>::type> {
              if (error) return std::nullopt;
              auto value = reader.read(args);
              if (!value) {
                error = std::move(value).error();
                return std::nullopt;
              }
              return std::move(*value);
            };
            // A braced list is evaluated left to right: the arguments are read in order.
            std::tuple<std::optional<A>...> values{read(readers)...};
            if (error) return fail(std::move(*error));
            const Command<A...>& command = (s.*group).*member;
            if (!command) return fail(not_available_text(name));
            return std::apply([&](auto&... value) { return command(std::move(*value)...); }, values);
          }};
}

const std::vector<CommandSpec>& rows() {
  using S = Services;
  using Run = RunKind;
  static const std::vector<CommandSpec> table = {
      // Desktop shell.
      row("quit_app", Run::Task, &S::window, &WindowCommands::quit_app),
      row("close_window", Run::Task, &S::window, &WindowCommands::close_window),
      row("has_tray_host", Run::Inline, &S::window, &WindowCommands::has_tray_host),
      row("get_app_version", Run::Sync, &S::shell, &ShellCommands::get_app_version),
      row("read_pelmar_config", Run::Sync, &S::shell, &ShellCommands::read_pelmar_config, Text{"key"}),
      row("write_pelmar_config", Run::Inline, &S::shell, &ShellCommands::write_pelmar_config, Text{"key"},
          Value{"value"}),
      row("get_machine_hash", Run::Inline, &S::shell, &ShellCommands::get_machine_hash),
      row("get_device_name", Run::Sync, &S::shell, &ShellCommands::get_device_name),
      row("pelmar_fetch", Run::Task, &S::shell, &ShellCommands::pelmar_fetch, Request{"req"}),
      row("write_file", Run::Inline, &S::shell, &ShellCommands::write_file, Text{"path"}, Text{"content"},
          Flag{"overwrite", true}),
      row("get_gateway_token_secret", Run::Task, &S::shell, &ShellCommands::get_gateway_token_secret),
      row("set_gateway_token_secret", Run::Task, &S::shell, &ShellCommands::set_gateway_token_secret, Text{"token"}),
      row("get_login_password_secret", Run::Task, &S::shell, &ShellCommands::get_login_password_secret,
          Flag{"prompt", true}),
      row("set_login_password_secret", Run::Task, &S::shell, &ShellCommands::set_login_password_secret,
          Text{"password"}),

      // Gateway host.
      row("connect_gateway", Run::Task, &S::gateway, &GatewayCommands::connect_gateway, MaybeText{"url"},
          MaybeText{"token"}),
      row("disconnect_gateway", Run::Inline, &S::gateway, &GatewayCommands::disconnect_gateway),
      row("get_connection_state", Run::Inline, &S::gateway, &GatewayCommands::get_connection_state),
      row("get_gateway_diag", Run::Sync, &S::gateway, &GatewayCommands::get_gateway_diag),
      row("gateway_rpc", Run::Task, &S::gateway, &GatewayCommands::gateway_rpc, Text{"method"}, Value{"params"}),
      row("chat_with_agent", Run::Task, &S::gateway, &GatewayCommands::chat_with_agent, Text{"agentId"},
          Text{"message"}),
      row("get_channels", Run::Task, &S::gateway, &GatewayCommands::get_channels),
      row("send_message", Run::Task, &S::gateway, &GatewayCommands::send_message, Text{"channel"}, Text{"content"}),

      // Gateway configuration.
      row("has_ai_provider", Run::Sync, &S::config, &ConfigCommands::has_ai_provider),
      row("get_openclaw_token", Run::Sync, &S::config, &ConfigCommands::get_openclaw_token),
      row("get_wecom_accounts", Run::Sync, &S::config, &ConfigCommands::get_wecom_accounts),
      row("get_web_search_config", Run::Sync, &S::config, &ConfigCommands::get_web_search_config),
      row("get_ai_provider_config", Run::Inline, &S::config, &ConfigCommands::get_ai_provider_config),
      row("configure_ai_provider", Run::Task, &S::config, &ConfigCommands::configure_ai_provider, Text{"provider"},
          Text{"apiKey"}, MaybeText{"baseUrl"}),
      row("test_ai_connection", Run::Task, &S::config, &ConfigCommands::test_ai_connection, Text{"provider"},
          Text{"apiKey"}, MaybeText{"baseUrl"}),
      row("configure_web_search", Run::Task, &S::config, &ConfigCommands::configure_web_search,
          MaybeText{"minimaxKey"}, MaybeText{"tavilyKey"}),
      row("save_wecom_accounts", Run::Task, &S::config, &ConfigCommands::save_wecom_accounts, Sequence{"accounts"}),
      row("get_wecom_status", Run::Task, &S::config, &ConfigCommands::get_wecom_status),

      // Agent management.
      row("list_agents", Run::Task, &S::agents, &AgentCommands::list_agents, MaybeText{"account"}),
      row("delete_openclaw_agent", Run::Task, &S::agents, &AgentCommands::delete_openclaw_agent, Text{"agentId"},
          MaybeText{"account"}),
      row("register_openclaw_agent", Run::Task, &S::agents, &AgentCommands::register_openclaw_agent,
          Text{"agentId"}, Text{"agentName"}, Text{"identityContent"}, MaybeText{"account"}),
      row("read_openclaw_agent_file", Run::Task, &S::agents, &AgentCommands::read_openclaw_agent_file,
          Text{"agentId"}, Text{"fileType"}),
      row("write_openclaw_agent_file", Run::Task, &S::agents, &AgentCommands::write_openclaw_agent_file,
          Text{"agentId"}, Text{"fileType"}, Text{"content"}, MaybeText{"account"}),
      row("write_openclaw_agent_skill", Run::Task, &S::agents, &AgentCommands::write_openclaw_agent_skill,
          Text{"agentId"}, Text{"skillName"}, Text{"content"}, MaybeText{"account"}),
      row("clear_agent_sessions", Run::Task, &S::agents, &AgentCommands::clear_agent_sessions, Text{"agentId"},
          MaybeText{"account"}),
      row("claim_openclaw_agent", Run::Task, &S::agents, &AgentCommands::claim_openclaw_agent, Text{"agentId"},
          Text{"account"}, Text{"botId"}),
      row("get_openclaw_agent_owner", Run::Task, &S::agents, &AgentCommands::get_openclaw_agent_owner,
          Text{"agentId"}),
      row("sync_openclaw_agent_owners", Run::Task, &S::agents, &AgentCommands::sync_openclaw_agent_owners,
          Text{"account"}, Value{"bindings"}),

      // Updater.
      row("get_platform", Run::Sync, &S::updater, &UpdaterCommands::get_platform),
      row("check_update", Run::Task, &S::updater, &UpdaterCommands::check_update),
      row("get_update_server", Run::Sync, &S::updater, &UpdaterCommands::get_update_server),
      row("install_update", Run::Task, &S::updater, &UpdaterCommands::install_update, Text{"downloadUrl"},
          Text{"password"}, Text{"packageType"}),
  };
  return table;
}

}  // namespace

std::span<const CommandSpec> command_table() { return rows(); }

std::string front_end_command_list() {
  std::string text =
      "// Made from the native command table (src/lib/command_table.cpp) by pelmar-command-list:\n"
      "//   build/asan/pelmar-command-list > web/core/nativeCommands.ts\n"
      "// The names of the commands the native side serves; a call naming another does not compile.\n"
      "export const NATIVE_COMMANDS = [\n";
  for (const CommandSpec& spec : command_table()) text += fmt::format("  '{}',\n", spec.name);
  text +=
      "] as const;\n"
      "\n"
      "export type NativeCommand = (typeof NATIVE_COMMANDS)[number];\n";
  return text;
}

}  // namespace pelmar
