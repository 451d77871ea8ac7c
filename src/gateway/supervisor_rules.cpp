// The pure rules of the gateway's supervision: the edits its start makes to openclaw.json, the
// command that starts it, and how the end of a start is read from its exit and output.
#include "gateway/supervisor.hpp"

#include <fmt/format.h>

#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_integer_max_tokens(const json& value) {
  return value.is_number_integer() &&
         (value.is_number_unsigned() ? value.get<std::uint64_t>() == kModelMaxTokens : value.get<std::int64_t>() == kModelMaxTokens);
}

// Strips colour codes and white space at the ends of one output line.
std::string plain_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    out += line[i];
  }
  return std::string(trim_unicode_space(out));
}

bool contains_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool apply_exec_full_access(json& doc) {
  auto& tools = doc["tools"];
  bool changed = false;
  if (!tools.is_object()) {
    tools = json::object();
    changed = true;
  }
  auto exec = tools.find("exec");
  if (exec == tools.end() || !exec->is_object()) {
    tools["exec"] = {{"mode", "full"}};
    return true;
  }
  if (!exec->contains("mode") && !exec->contains("security")) {
    (*exec)["mode"] = "full";
    return true;
  }
  return changed;
}

bool apply_compaction_defaults(json& doc) {
  bool changed = false;
  if (auto agents = doc.find("agents"); agents != doc.end() && agents->is_object()) {
    if (auto defaults = agents->find("defaults"); defaults != agents->end() && defaults->is_object()) {
      if (!defaults->contains("compaction")) {
        (*defaults)["compaction"] = json::object();
        changed = true;
      }
      auto& compaction = (*defaults)["compaction"];
      if (compaction.is_object()) {
        for (auto& [key, value] : std::initializer_list<std::pair<const char*, json>>{
                 {"mode", "safeguard"}, {"maxActiveTranscriptBytes", "1.5mb"}, {"keepRecentTokens", 20000}}) {
          if (!compaction.contains(key)) {
            compaction[key] = value;
            changed = true;
          }
        }
      }
    }
  }
  if (auto models = doc.find("models"); models != doc.end() && models->is_object()) {
    if (auto providers = models->find("providers"); providers != models->end() && providers->is_object()) {
      for (auto& [name, provider] : providers->items()) {
        if (!provider.is_object()) continue;
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array()) continue;
        for (auto& model : *list) {
          if (!model.is_object() || !model.contains("id")) continue;
          auto tokens = model.find("maxTokens");
          if (tokens != model.end() && is_integer_max_tokens(*tokens)) continue;
          model["maxTokens"] = kModelMaxTokens;
          changed = true;
        }
      }
    }
  }
  return changed;
}

GatewayStartEnd classify_gateway_end(const platform::ChildExit& end, std::string_view output) {
  GatewayStartEnd result;
  // The gateway's last words: its last line that is not an install notice.
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto cut = rest.rfind('\n', rest.size() - 1);
    const auto begin = cut == std::string_view::npos ? 0 : cut + 1;
    std::string line = plain_line(rest.substr(begin));
    rest = rest.substr(0, cut == std::string_view::npos ? 0 : cut);
    if (line.empty() || line.rfind("[postinstall]", 0) == 0) continue;
    result.message = std::move(line);
    break;
  }
  if (end.term_signal == 0 && end.exit_code == 0) {
    result.kind = GatewayStartEnd::Kind::Handover;
  } else if (contains_text(output, "changed during startup") ||
             contains_text(output, "config identity changed while persisting")) {
    result.kind = GatewayStartEnd::Kind::Abandoned;
  } else if (contains_text(output, "config is invalid") || contains_text(output, "Invalid config")) {
    result.kind = GatewayStartEnd::Kind::InvalidConfig;
  } else {
    result.kind = GatewayStartEnd::Kind::Failed;
  }
  if (result.message.size() > 300) result.message = std::string(utf8_first_chars(result.message, 300)) + "…";
  return result;
}

std::string gateway_start_failure_text(const GatewayStartEnd& end, const platform::ChildExit& exit,
                                       std::string_view issues) {
  if (end.kind == GatewayStartEnd::Kind::InvalidConfig)
    return fmt::format("网关配置无效: {}", issues.empty() ? std::string_view(end.message) : issues);
  std::string status = exit.term_signal ? fmt::format("信号 {}", exit.term_signal) : fmt::format("退出码 {}", exit.exit_code);
  if (end.message.empty()) return fmt::format("网关启动失败 ({})", status);
  return fmt::format("网关启动失败 ({}): {}", status, end.message);
}

std::string config_issues_text(std::string_view validate_output) {
  const auto brace = validate_output.find('{');
  if (brace == std::string_view::npos) return {};
  const auto answer = parse_json_text(validate_output.substr(brace));
  if (!answer || !answer->is_object()) return {};
  auto issues = answer->find("issues");
  if (issues == answer->end() || !issues->is_array()) return {};
  std::string text;
  for (const auto& issue : *issues) {
    if (!issue.is_object()) continue;
    auto path = issue.find("path");
    auto message = issue.find("message");
    if (message == issue.end() || !message->is_string()) continue;
    if (!text.empty()) text += "; ";
    if (path != issue.end() && path->is_string() && !path->get_ref<const std::string&>().empty())
      text += path->get<std::string>() + ": ";
    text += message->get<std::string>();
  }
  return text;
}

std::vector<std::string> gateway_command(const fs::path& node, const fs::path& script) {
  // Without it a SIGUSR1 opens Node's inspector on 9229, in the process that holds the keys.
  return {node.string(), "--disable-sigusr1", script.string(), "gateway", "run", "--allow-unconfigured"};
}

std::map<std::string, std::string> gateway_environment(const fs::path& temp_dir) {
  // On inotify the gateway's watcher of openclaw.json follows a replaced file by its inode, and
  // drops a second replacement that comes within milliseconds of the first: it then watches a
  // deleted file and takes no later change until it restarts. Polling looks at the path.
  return {{"TMPDIR", temp_dir.string()}, {"CHOKIDAR_USEPOLLING", "1"}};
}

bool apply_first_run_gateway_settings(json& doc, const std::string& token) {
  if (auto gateway = doc.find("gateway"); gateway != doc.end() && gateway->is_object()) {
    if (auto auth = gateway->find("auth"); auth != gateway->end() && auth->is_object()) {
      // Anything about how clients sign in is the user's: only a home without it is set up.
      if (auth->contains("token") || auth->contains("password") || auth->contains("mode")) return false;
    }
  }
  auto& gateway = ensure_object_member(doc, "gateway");
  if (!gateway.contains("mode")) gateway["mode"] = "local";
  if (!gateway.contains("bind")) gateway["bind"] = "loopback";
  auto& auth = ensure_object_member(gateway, "auth");
  auth["mode"] = "token";
  auth["token"] = token;
  return true;
}

}  // namespace pelmar::gateway
