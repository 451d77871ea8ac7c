/*
 * Sends one user message to an agent as a chat-completion POST and turns the outcome into either
 * the reply text or an error text. Control passes through three gates: the transport, the HTTP
 * status and the shape of the answer, each with its own message on failure. The body reader can
 * also be used alone on a received body. Nothing is kept between calls, so earlier messages are
 * not sent along.
 */
#include "gateway/agent_chat.hpp"

#include <fmt/format.h>

#include <set>

#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway/gateway_port_owner.hpp"
#include "gateway/openclaw_home.hpp"
#include "shell/http_client.hpp"

namespace pelmar::gateway {
namespace {

// Shared by the reader and its caller, which tells this failure from the others by comparing with
// it.
constexpr const char* kNoChoices = "No response choices";

std::string status_line(long status) {
  const auto phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace

Result<std::string> read_chat_reply(std::string_view body) {
  static const std::set<std::string> named = {"choices", "message", "content"};
  auto document = parse_strict_json(body, &named);
  if (!document || !document->is_object()) return fail("unparsable");
  auto choices = document->find("choices");
  if (choices == document->end() || !choices->is_array()) return fail("unparsable");
  // Each choice is checked although only the first is returned, so one malformed later choice
  // fails the whole answer.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return fail("unparsable");
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return fail("unparsable");
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return fail("unparsable");
  }
  // An empty array passes the loop untouched and must be caught here, before the first element is
  // taken.
  if (choices->empty()) return fail(kNoChoices);
  return (*choices)[0]["message"]["content"].get<std::string>();
}

Result<std::string> chat_with_agent(const std::string& agent_id, const std::string& message,
                                    const AgentChatOptions& options) {
  // Chat text stays out of the lines a log file keeps by default.
  log::info(log::kGateway, "chat_with_agent called: agent={}, message_bytes={}", agent_id, message.size());
  log::debug(log::kGateway, "chat_with_agent message: {}", message);
  nlohmann::ordered_json request_body = {
      {"model", "openclaw/" + agent_id},
      {"messages", nlohmann::ordered_json::array({nlohmann::ordered_json{{"role", "user"}, {"content", message}}})}};

  http::Request request;
  request.method = "POST";
  request.url = options.url;
  // The token is read anew for each call, so a changed one is picked up without a restart.
  request.headers = {{"Authorization", "Bearer " + read_gateway_token()}, {"Content-Type", "application/json"}};
  request.body = request_body.dump();
  // Connecting gets the same limit as the whole exchange, so it has no shorter bound of its own.
  request.connect_timeout = options.time_limit;
  request.total_timeout = options.time_limit;
  request.max_redirects = 0;
  request.check_peer = [](const http::ConnectionEnds& ends) { return gateway::foreign_peer(ends); };

  auto response = http::perform(request);
  if (!response) {
    const auto why = response.error().describe();
    log::error(log::kGateway, "Failed to call Gateway: {}", why);
    return fail(fmt::format("无法连接 Gateway: {}", why));
  }
  // With redirects set to zero, a 3xx status that comes back is reported as an error like any
  // other outside 200 to 299.
  if (response->status < 200 || response->status > 299) {
    // The body can hold any bytes; malformed ones are replaced before it goes into the log and the
    // error text.
    const auto body = utf8_lossy(response->body);
    // The gateway's error text may quote the message.
    log::error(log::kGateway, "Gateway returned error: {}", status_line(response->status));
    log::debug(log::kGateway, "Gateway error body: {}", body);
    return fail(fmt::format("Gateway 错误: {} - {}", status_line(response->status), body));
  }
  auto reply = read_chat_reply(response->body);
  if (!reply) {
    // A well-formed answer without choices keeps its own text; the reader's other failures are
    // folded into one decoding error.
    if (reply.error() == kNoChoices) return reply;
    constexpr const char* kDecodeError = "error decoding response body";
    log::error(log::kGateway, "Failed to parse Gateway response: {}", kDecodeError);
    return fail(fmt::format("解析响应失败: {}", kDecodeError));
  }
  return reply;
}

}  // namespace pelmar::gateway
