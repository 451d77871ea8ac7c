#include "lib/command_registry.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <exception>

#include "common/json_errors.hpp"
#include "common/log.hpp"
#include "common/crash_log.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

constexpr CommandSpec kCommands[] = {
    {"quit_app", RunKind::Task},
    {"close_window", RunKind::Task},
    {"has_tray_host", RunKind::Inline},
    {"get_app_version", RunKind::Sync},
    {"read_pelmar_config", RunKind::Sync},
    {"write_pelmar_config", RunKind::Inline},
    {"get_machine_hash", RunKind::Inline},
    {"get_device_name", RunKind::Sync},
    {"pelmar_fetch", RunKind::Task},
    {"write_file", RunKind::Inline},
    {"get_gateway_token_secret", RunKind::Task},
    {"set_gateway_token_secret", RunKind::Task},
    {"get_login_password_secret", RunKind::Task},
    {"set_login_password_secret", RunKind::Task},
    {"connect_gateway", RunKind::Task},
    {"disconnect_gateway", RunKind::Inline},
    {"get_connection_state", RunKind::Inline},
    {"get_gateway_diag", RunKind::Sync},
    {"gateway_rpc", RunKind::Task},
    {"chat_with_agent", RunKind::Task},
    {"get_channels", RunKind::Task},
    {"send_message", RunKind::Task},
    {"has_ai_provider", RunKind::Sync},
    {"get_openclaw_token", RunKind::Sync},
    {"get_wecom_accounts", RunKind::Sync},
    {"get_web_search_config", RunKind::Sync},
    {"get_ai_provider_config", RunKind::Inline},
    {"configure_ai_provider", RunKind::Task},
    {"test_ai_connection", RunKind::Task},
    {"configure_web_search", RunKind::Task},
    {"save_wecom_accounts", RunKind::Task},
    {"get_wecom_status", RunKind::Task},
    {"list_agents", RunKind::Task},
    {"delete_openclaw_agent", RunKind::Task},
    {"register_openclaw_agent", RunKind::Task},
    {"read_openclaw_agent_file", RunKind::Task},
    {"write_openclaw_agent_file", RunKind::Task},
    {"write_openclaw_agent_skill", RunKind::Task},
    {"clear_agent_sessions", RunKind::Task},
    {"claim_openclaw_agent", RunKind::Task},
    {"get_openclaw_agent_owner", RunKind::Task},
    {"sync_openclaw_agent_owners", RunKind::Task},
    {"get_platform", RunKind::Sync},
    {"check_update", RunKind::Task},
    {"get_update_server", RunKind::Sync},
    {"install_update", RunKind::Task},
};

// Reads a command's arguments from its payload by key, with the registry's error texts.
class Args {
 public:
  Args(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(error(key, json_errors::invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
  }

  Result<OptionalText> optional_text(std::string_view key) const {
    if (auto bytes = bytes_error(key)) return fail(*bytes);
    const auto& object = std::get<json>(payload_.value);
    if (!object.is_object()) return OptionalText{};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return OptionalText{};
    if (!it->is_string()) return fail(error(key, json_errors::invalid_type(*it, "a string")));
    return OptionalText(it->get<std::string>());
  }

  // A boolean that may be left out (or null), then `fallback`.
  Result<bool> optional_flag(std::string_view key, bool fallback) const {
    if (auto bytes = bytes_error(key)) return fail(*bytes);
    const auto& object = std::get<json>(payload_.value);
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return fail(error(key, json_errors::invalid_type(*it, "a boolean")));
    return it->get<bool>();
  }

  Result<json> value(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    return **value;
  }

  Result<json> account_list(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_array()) return fail(error(key, json_errors::invalid_type(**value, "a sequence")));
    return **value;
  }

  Result<PelmarHttpRequest> proxy_request(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    auto request = read_pelmar_http_request(**value, payload_.duplicate_keys.names_inside(key));
    if (!request) return fail(error(key, request.error()));
    return request;
  }

 private:
  std::string error(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
  }

  std::optional<std::string> bytes_error(std::string_view key) const {
    if (!std::holds_alternative<Bytes>(payload_.value)) return std::nullopt;
    return error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                  command_, key));
  }

  Result<const json*> required(std::string_view key) const {
    if (auto bytes = bytes_error(key)) return fail(*bytes);
    const auto& object = std::get<json>(payload_.value);
    if (object.is_object()) {
      auto it = object.find(key);
      if (it != object.end()) return &*it;
    }
    return fail(error(key, fmt::format("command {} missing required key {}", command_, key)));
  }

  std::string_view command_;
  const CommandPayload& payload_;
};

#define PELMAR_ARG(var, expr)                      \
  auto var = (expr);                               \
  if (!var) return fail(std::move(var).error());

class ThreadPoolExecutor final : public CommandExecutor {
 public:
  explicit ThreadPoolExecutor(std::size_t threads) : pool_(threads) {}
  ~ThreadPoolExecutor() override {
    pool_.stop();
    pool_.join();
  }
  // A task that fails is recorded and ends alone; the worker goes on with the next one.
  void spawn(Task task) override {
    boost::asio::post(pool_, [task = std::move(task)]() mutable { run_task(task); });
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::unique_ptr<CommandExecutor> make_thread_pool_executor(std::size_t threads) {
  return std::make_unique<ThreadPoolExecutor>(threads);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

void CommandRegistry::add(std::string_view name, RunKind run, std::function<CommandResult(const CommandPayload&)> call) {
  entries_.emplace(std::string(name), Entry{run, std::move(call)});
}

CommandRegistry::CommandRegistry(Services services, CommandExecutor& executor, std::string app_version)
    : services_(std::move(services)), executor_(executor), app_version_(std::move(app_version)) {
  if (app_version_.empty()) app_version_ = "0.0.0";
  auto& s = services_;
  auto run_of = [](std::string_view name) {
    for (const auto& spec : kCommands)
      if (spec.name == name) return spec.run;
    std::terminate();  // every added name is in the table
  };
  auto none = [this, run_of](std::string_view name, const Command<>& command) {
    add(name, run_of(name), [&command](const CommandPayload&) { return command(); });
  };
  auto add_args = [this, run_of](std::string_view name, std::function<CommandResult(const Args&)> body) {
    add(name, run_of(name), [name, body = std::move(body)](const CommandPayload& payload) {
      return body(Args(name, payload));
    });
  };

  // Desktop shell.
  none("quit_app", s.window.quit_app);
  none("close_window", s.window.close_window);
  none("has_tray_host", s.window.has_tray_host);
  add("get_app_version", RunKind::Sync, [this](const CommandPayload&) -> CommandResult { return app_version_; });
  add_args("read_pelmar_config", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(key, a.text("key"));
    return s.shell.read_pelmar_config(std::move(*key));
  });
  add_args("write_pelmar_config", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(key, a.text("key"));
    PELMAR_ARG(value, a.value("value"));
    return s.shell.write_pelmar_config(std::move(*key), std::move(*value));
  });
  none("get_machine_hash", s.shell.get_machine_hash);
  none("get_device_name", s.shell.get_device_name);
  add_args("pelmar_fetch", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(req, a.proxy_request("req"));
    return s.shell.pelmar_fetch(std::move(*req));
  });
  add_args("write_file", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(path, a.text("path"));
    PELMAR_ARG(content, a.text("content"));
    PELMAR_ARG(overwrite, a.optional_flag("overwrite", true));
    return s.shell.write_file(std::move(*path), std::move(*content), *overwrite);
  });
  none("get_gateway_token_secret", s.shell.get_gateway_token_secret);
  add_args("set_gateway_token_secret", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(token, a.text("token"));
    return s.shell.set_gateway_token_secret(std::move(*token));
  });
  add_args("get_login_password_secret", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(prompt, a.optional_flag("prompt", true));
    return s.shell.get_login_password_secret(*prompt);
  });
  add_args("set_login_password_secret", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(password, a.text("password"));
    return s.shell.set_login_password_secret(std::move(*password));
  });

  // Gateway host.
  add_args("connect_gateway", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(url, a.optional_text("url"));
    PELMAR_ARG(token, a.optional_text("token"));
    return s.gateway.connect_gateway(std::move(*url), std::move(*token));
  });
  none("disconnect_gateway", s.gateway.disconnect_gateway);
  none("get_connection_state", s.gateway.get_connection_state);
  none("get_gateway_diag", s.gateway.get_gateway_diag);
  add_args("gateway_rpc", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(method, a.text("method"));
    PELMAR_ARG(params, a.value("params"));
    return s.gateway.gateway_rpc(std::move(*method), std::move(*params));
  });
  add_args("chat_with_agent", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(message, a.text("message"));
    return s.gateway.chat_with_agent(std::move(*agent_id), std::move(*message));
  });
  none("get_channels", s.gateway.get_channels);
  add_args("send_message", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(channel, a.text("channel"));
    PELMAR_ARG(content, a.text("content"));
    return s.gateway.send_message(std::move(*channel), std::move(*content));
  });

  // Gateway configuration.
  none("has_ai_provider", s.config.has_ai_provider);
  none("get_openclaw_token", s.config.get_openclaw_token);
  none("get_wecom_accounts", s.config.get_wecom_accounts);
  none("get_web_search_config", s.config.get_web_search_config);
  none("get_ai_provider_config", s.config.get_ai_provider_config);
  auto provider_command = [&](std::string_view name, const Command<std::string, std::string, OptionalText>& command) {
    add_args(name, [&command](const Args& a) -> CommandResult {
      PELMAR_ARG(provider, a.text("provider"));
      PELMAR_ARG(api_key, a.text("apiKey"));
      PELMAR_ARG(base_url, a.optional_text("baseUrl"));
      return command(std::move(*provider), std::move(*api_key), std::move(*base_url));
    });
  };
  provider_command("configure_ai_provider", s.config.configure_ai_provider);
  provider_command("test_ai_connection", s.config.test_ai_connection);
  add_args("configure_web_search", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(minimax, a.optional_text("minimaxKey"));
    PELMAR_ARG(tavily, a.optional_text("tavilyKey"));
    return s.config.configure_web_search(std::move(*minimax), std::move(*tavily));
  });
  add_args("save_wecom_accounts", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(accounts, a.account_list("accounts"));
    return s.config.save_wecom_accounts(std::move(*accounts));
  });
  none("get_wecom_status", s.config.get_wecom_status);

  // Agent management.
  add_args("list_agents", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.list_agents(std::move(*account));
  });
  add_args("delete_openclaw_agent", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.delete_openclaw_agent(std::move(*agent_id), std::move(*account));
  });
  add_args("register_openclaw_agent", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(agent_name, a.text("agentName"));
    PELMAR_ARG(identity, a.text("identityContent"));
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.register_openclaw_agent(std::move(*agent_id), std::move(*agent_name), std::move(*identity),
                                            std::move(*account));
  });
  add_args("read_openclaw_agent_file", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(file_type, a.text("fileType"));
    return s.agents.read_openclaw_agent_file(std::move(*agent_id), std::move(*file_type));
  });
  add_args("write_openclaw_agent_file", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(file_type, a.text("fileType"));
    PELMAR_ARG(content, a.text("content"));
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.write_openclaw_agent_file(std::move(*agent_id), std::move(*file_type), std::move(*content),
                                              std::move(*account));
  });
  add_args("write_openclaw_agent_skill", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(skill, a.text("skillName"));
    PELMAR_ARG(content, a.text("content"));
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.write_openclaw_agent_skill(std::move(*agent_id), std::move(*skill), std::move(*content),
                                               std::move(*account));
  });
  add_args("clear_agent_sessions", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(account, a.optional_text("account"));
    return s.agents.clear_agent_sessions(std::move(*agent_id), std::move(*account));
  });
  add_args("claim_openclaw_agent", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    PELMAR_ARG(account, a.text("account"));
    PELMAR_ARG(bot_id, a.text("botId"));
    return s.agents.claim_openclaw_agent(std::move(*agent_id), std::move(*account), std::move(*bot_id));
  });
  add_args("get_openclaw_agent_owner", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(agent_id, a.text("agentId"));
    return s.agents.get_openclaw_agent_owner(std::move(*agent_id));
  });
  add_args("sync_openclaw_agent_owners", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(account, a.text("account"));
    PELMAR_ARG(bindings, a.value("bindings"));
    return s.agents.sync_openclaw_agent_owners(std::move(*account), std::move(*bindings));
  });

  // Updater.
  none("get_platform", s.updater.get_platform);
  none("check_update", s.updater.check_update);
  none("get_update_server", s.updater.get_update_server);
  add_args("install_update", [&s](const Args& a) -> CommandResult {
    PELMAR_ARG(url, a.text("downloadUrl"));
    PELMAR_ARG(password, a.text("password"));
    PELMAR_ARG(type, a.text("packageType"));
    return s.updater.install_update(std::move(*url), std::move(*password), std::move(*type));
  });
}

namespace {

// Runs a command and answers. A command that fails (an exception, or panic() on an impossible
// state) is recorded in the crash log and its call rejected, never left hanging; only that
// command ends.
void run_and_answer(const std::function<CommandResult(const CommandPayload&)>& call, std::string_view name,
                    const CommandPayload& payload, const Resolver& resolver) {
  std::string reason;
  bool finished = run_task([&] {
    try {
      resolver.answer(call(payload));
    } catch (const std::exception& e) {
      reason = e.what();
      throw;
    }
  });
  if (finished) return;
  log::error(log::kGateway, "command {} ended without an answer{}{}", name, reason.empty() ? "" : ": ", reason);
  resolver.reject(reason.empty() ? std::string(kUnansweredText) : fmt::format("{}: {}", kUnansweredText, reason));
}

}  // namespace

bool CommandRegistry::invoke_handler(CommandRequest& request) {
  if (!entries_.contains(request.command)) return false;
  auto payload = parse_command_payload(request.payload_text);
  if (!payload) {
    request.resolver.reject(std::move(payload).error());
    return true;
  }
  return invoke_handler(request.command, std::move(*payload), request.resolver);
}

bool CommandRegistry::invoke_handler(std::string_view name, CommandPayload payload, const Resolver& resolver) {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.run != RunKind::Task) {
    run_and_answer(entry.call, it->first, payload, resolver);
    return true;
  }
  executor_.spawn([&entry, &name = it->first, payload = std::move(payload), resolver] {
    run_and_answer(entry.call, name, payload, resolver);
  });
  return true;
}

platform::RequestDispatcher CommandRegistry::dispatcher(std::shared_ptr<CommandRegistry> registry) {
  return [registry = std::move(registry)](CommandRequest& request) { return registry->invoke_handler(request); };
}

}  // namespace pelmar
