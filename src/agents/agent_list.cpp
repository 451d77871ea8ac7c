// list_agents: the gateway's HTTP API, its RPC, then its command-line program, the first that
// answers; the agents marked for the account that asks. Each source logs its attempt at INFO and
// its failure at WARN; only the final text reaches the page.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "agents/agent_owners.hpp"
#include "agents/agents.hpp"
#include "agents/command_support.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/guest_agents.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "shell/http_client.hpp"

namespace pelmar::agents {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using log::kGateway;

const std::string_view kListFailedText =
    "无法获取 agent 列表：CLI、Gateway HTTP API 与 RPC 均不可用。请确认本机已安装 openclaw 命令行工具，或 Gateway "
    "已开启 OpenAI 兼容模式。";

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: find would match at each position and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

std::optional<ordered_json> agents_over_http(gateway::GatewayClient& client, const AgentEnvironment& env) {
  // Address and token are copied out in one read, so they come from the same configuration, and
  // the request below works on its own copies.
  auto [url, token] = client.config.read([](const gateway::GatewayConfig& c) { return std::pair(c.url, c.token); });
  replace_all(url, "ws://", "http://");
  replace_all(url, "wss://", "https://");
  const auto address = url + "/v1/models";
  log::info(kGateway, "list_agents: trying HTTP API {}", address);

  http::Request request;
  request.url = address;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // The request carries the gateway's token, so who is at the other end matters: both ends of the
  // connection are handed to gateway::foreign_peer.
  request.check_peer = [](const http::ConnectionEnds& ends) { return gateway::foreign_peer(ends); };
  request.connect_timeout = env.http_timeout;
  request.total_timeout = env.http_timeout;
  auto response = http::perform(request);
  if (!response) {
    log::warn(kGateway, "list_agents: HTTP API failed: {}", response.error().describe());
    return std::nullopt;
  }
  // A status outside 200 to 299, a redirect that gets this far included, means no answer, and the
  // next source is tried.
  if (response->status < 200 || response->status > 299) {
    log::warn(kGateway, "list_agents: HTTP API returned status {}",
              fmt::format("{} {}", response->status, http::reason_phrase(response->status)));
    return std::nullopt;
  }
  auto parsed = parse_json_text(response->body);
  if (!parsed) return std::nullopt;
  const json& body = *parsed;
  // JSON without a "data" array leaves this empty. That still counts as an answer: the function
  // returns a value, not nullopt, so no further source is asked.
  json models = json::array();
  if (body.is_object())
    if (auto data = body.find("data"); data != body.end() && data->is_array()) models = *data;
  auto agents = agents_from_models(models);
  log::info(kGateway, "list_agents: HTTP API returned {} agents", agents.size());
  return agents;
}

std::optional<ordered_json> agents_over_rpc(gateway::GatewayClient& client, const AgentEnvironment& env) {
  log::info(kGateway, "list_agents: trying RPC agents.list");
  auto payload = gateway::gateway_rpc_wait(client, "agents.list", json::object(), env.list_wait_secs);
  if (!payload) {
    log::warn(kGateway, "list_agents: RPC failed: {}", payload.error());
    return std::nullopt;
  }
  // The list may come as {"agents": [...]} or as a bare array. The pointer refers into `payload`,
  // which must stay alive and unchanged until the dump at the end.
  const json* agents = nullptr;
  if (payload->is_object())
    if (auto it = payload->find("agents"); it != payload->end() && it->is_array()) agents = &*it;
  if (!agents && payload->is_array()) agents = &*payload;
  if (!agents) {
    log::warn(kGateway, "list_agents: RPC response unexpected format: {}", payload->dump());
    return std::nullopt;
  }
  log::info(kGateway, "list_agents: RPC returned {} agents", agents->size());
  // Elements pass unchanged; re-parsing keeps their members in the order the gateway sent.
  return ordered_json::parse(agents->dump());
}

std::optional<ordered_json> agents_over_cli(const AgentEnvironment& env) {
  auto cli = env.find_cli();
  if (!cli) return std::nullopt;
  auto run = run_cli(*cli, {"agents", "list", "--json"}, env);
  // No result means the program could not be run; a result without success, handled next, means it
  // ran and failed. Both leave the list to fail as a whole, since this is the last source.
  if (!run) {
    log::warn(kGateway, "openclaw CLI not found or failed: {}", run.error());
    return std::nullopt;
  }
  if (!run->success()) {
    log::warn(kGateway, "openclaw agents list failed: {}", failure_detail(*run));
    return std::nullopt;
  }
  // Bytes that are not valid UTF-8 are replaced first, so the output can be parsed and quoted in
  // the log.
  const auto out = utf8_lossy(run->stdout_bytes);
  auto parsed = parse_cli_json(out);
  if (!parsed) {
    // The log gets at most 200 bytes of the output, cut so that no character is split.
    log::warn(kGateway, "list_agents: CLI stdout not valid JSON: {}", utf8_prefix_within_bytes(out, 200));
    return std::nullopt;
  }
  // The count serves the log alone. JSON that is not an array counts as 0 but is returned as it
  // stands, which is why the steps after this check is_array themselves.
  const auto count = parsed->value.is_array() ? parsed->value.size() : 0;
  if (parsed->mixed)
    log::info(kGateway, "list_agents: extracted JSON from mixed output, {} agents", count);
  else
    log::info(kGateway, "list_agents: CLI returned {} agents", count);
  return std::move(parsed->value);
}

// Goes on to the next source on nullopt alone; an empty list ends the search. Connected, the order
// is RPC, HTTP, program; otherwise HTTP, RPC, program.
std::optional<ordered_json> agents_from_any_source(gateway::GatewayClient& client, const AgentEnvironment& env) {
  // A connected gateway answers "agents.list"; its HTTP model list is only asked when it did not.
  const bool connected = gateway::is_authenticated(client);
  if (connected)
    if (auto agents = agents_over_rpc(client, env)) return agents;
  if (auto agents = agents_over_http(client, env)) return agents;
  // Tests the value taken at the start, not the present state, so RPC gets exactly one attempt
  // unless an earlier source answers, even if the connection comes or goes in between.
  if (!connected)
    if (auto agents = agents_over_rpc(client, env)) return agents;
  return agents_over_cli(env);
}

// Marks the agents another account's bot is bound to on this machine.
void mark_bound_elsewhere(ordered_json& agents, const std::string& account) {
  auto owners = read_agent_owners();
  if (!owners) {
    // The commands that change an agent read the record again and refuse.
    log::warn(kGateway, "list_agents: {}", owners.error());
    // The list still goes out, without marks, so a damaged record does not hide the agents from
    // the page.
    return;
  }
  if (!agents.is_array()) return;
  for (auto& agent : agents) {
    if (!agent.is_object()) continue;
    auto id = agent.find("id");
    if (id == agent.end() || !id->is_string()) continue;
    // held_by_another brings the id to the record's key, so "openclaw/Alice" matches the record of
    // "alice". The member is added only when true; its absence means free or this account's own.
    if (held_by_another(*owners, id->get<std::string>(), account)) agent["boundElsewhere"] = true;
  }
}

// The bots' guest agents are the program's, for strangers' turns: not agents to bind or manage.
void drop_guest_agents(ordered_json& agents) {
  if (!agents.is_array()) return;
  const auto guests = gateway::guest_agent_ids();
  // Without guests the list stays untouched, and the copy below is saved.
  if (guests.empty()) return;
  ordered_json kept = ordered_json::array();
  for (auto& agent : agents) {
    // Null for an entry that is no object or has no string id; such entries are kept. The pointer
    // refers into `agent`, so it must not be used after the move below.
    const auto* id = agent.is_object() && agent.contains("id") && agent["id"].is_string() ? &agent["id"].get_ref<const std::string&>() : nullptr;
    // Only the listed id is put in lower case, so the match relies on guest_agent_ids giving
    // lower-case ids.
    if (id && std::find(guests.begin(), guests.end(), lowercase_ascii(*id)) != guests.end()) continue;
    kept.push_back(std::move(agent));
  }
  agents = std::move(kept);
}

}  // namespace

Result<ordered_json> list_agents(gateway::GatewayClient& client, const AgentEnvironment& env,
                                 const std::optional<std::string>& account) {
  auto agents = agents_from_any_source(client, env);
  if (!agents) return fail(std::string(kListFailedText));
  drop_guest_agents(*agents);
  // Without an account there is nobody to compare the owners with, so the record is not read and
  // no entry is marked.
  if (account) mark_bound_elsewhere(*agents, *account);
  return std::move(*agents);
}

}  // namespace pelmar::agents
