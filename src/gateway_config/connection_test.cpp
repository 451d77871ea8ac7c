/*
 * Asks a provider's model list with a key and turns the outcome either into a message for the user
 * or into a model id. Both network calls send the same request, built in one place, so they agree
 * on address and header. The test tells the kinds of failure apart, while the lookup folds each of
 * them into an absent result, which its caller can treat as "no model known". Nothing is kept
 * between calls.
 */
#include "gateway_config/connection_test.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "gateway_config/provider_catalog.hpp"
#include "shell/http_client.hpp"

namespace pelmar::gateway_config {

namespace {

// GET <base>/models with the key, the request both the test and the model lookup make.
http::Request models_request(std::string base, const std::string& api_key, const ConnectionTestOptions& options) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request request;
  request.url = base + "/models";
  request.headers = {{"Authorization", "Bearer " + api_key}};
  request.connect_timeout = options.time_limit;
  request.total_timeout = options.time_limit;
  // Only the start of an error body is shown.
  request.max_body_bytes = 1024 * 1024;
  return request;
}

}  // namespace

Result<std::string> test_ai_connection(const std::string& provider, const std::string& api_key,
                                       const std::optional<std::string>& base_url,
                                       const ConnectionTestOptions& options) {
  // An empty address counts as absent. A provider outside the catalog has an empty preset address,
  // so it must bring its own or fail below.
  const std::string base = base_url && !base_url->empty() ? *base_url : provider_preset(provider).base_url;
  if (base.empty()) return fail("请提供 API 地址");
  const auto request = models_request(base, api_key, options);

  log::info(log::kGateway, "test_ai_connection: GET {}", request.url);
  auto response = http::perform(request);
  // The verdict rests on the status alone: a 200 whose body was lost still passes, and a 500
  // without a body is reported with an empty excerpt.
  long status = 0;
  std::string body;
  if (response) {
    status = response->status;
    body = std::move(response->body);
  } else if (response.error().status) {
    // The answer's head arrived but its body did not, in time or in full.
    status = *response.error().status;
  } else {
    const auto& error = response.error();
    log::error(log::kGateway, "test_ai_connection: request failed: {}", error.describe());
    // Timeouts are tested first, so a connect error that is also marked as timed out gets the
    // timeout message.
    if (error.timed_out || error.kind == http::ErrorKind::Timeout) return fail("连接超时，请检查网络或 API 地址");
    if (error.kind == http::ErrorKind::Connect) return fail("无法连接服务器，请检查 API 地址");
    return fail(fmt::format("连接失败: {}", error.describe()));
  }

  if (status >= 200 && status <= 299) return std::string("连接成功");
  if (status == 401 || status == 403) return fail("API Key 无效，请检查后重试");
  // The body may hold bytes that are not UTF-8, so it is decoded before the excerpt is cut and put
  // into the log and the message.
  const auto decoded = utf8_lossy(body);
  const auto excerpt = utf8_prefix_within_bytes(decoded, 150);
  const auto phrase = http::reason_phrase(status);
  log::warn(log::kGateway, "test_ai_connection: {} {} - {}", status, phrase.empty() ? "<unknown status code>" : phrase,
            excerpt);
  return fail(fmt::format("服务器返回错误 ({}): {}", status, excerpt));
}

std::optional<std::string> first_listed_model_in(std::string_view body) {
  const auto answer = parse_json_text(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto models = answer->find("data");
  if (models == answer->end() || !models->is_array()) return std::nullopt;
  // Unusable entries are skipped rather than ending the search: {"data": [7, {"id": ""}, {"id":
  // "m1"}]} gives "m1".
  for (const auto& model : *models) {
    if (!model.is_object()) continue;
    auto id = model.find("id");
    if (id != model.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> first_listed_model(const std::string& base_url, const std::string& api_key,
                                              const ConnectionTestOptions& options) {
  if (base_url.empty()) return std::nullopt;
  auto response = http::perform(models_request(base_url, api_key, options));
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return first_listed_model_in(response->body);
}

}  // namespace pelmar::gateway_config
