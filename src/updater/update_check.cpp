/*
 * Asks the update server for its version document and turns it into the UpdateInfo for one target.
 * Each step can end the check with its own error text: the request, the status, reading the
 * document, and choosing the package. The document's parts are moved into the result once nothing
 * else needs them.
 */
#include "updater/update_check.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "shell/http_client.hpp"
#include "updater/versions.hpp"

namespace pelmar::updater {

Result<UpdateInfo> check_update(const std::string& current_version, const UpdateTarget& target,
                                const CheckOptions& options) {
  http::Request request;
  request.url = fmt::format("{}/api/pelmar/version", update_base_url());
  request.connect_timeout = options.timeout;
  request.total_timeout = options.timeout;
  auto response = http::perform(request);
  if (!response) {
    // An answer that arrived but could not be taken in counts as a parse failure; other request
    // errors count as network errors.
    if (response.error().kind == http::ErrorKind::Body || response.error().kind == http::ErrorKind::TooLarge)
      return fail(fmt::format("解析失败: {}", response.error().describe()));
    return fail(fmt::format("网络错误: {}", response.error().describe()));
  }
  if (response->status < 200 || response->status > 299) {
    auto reason = http::reason_phrase(response->status);
    return fail(fmt::format("服务器返回 {} {}", response->status, reason.empty() ? "<unknown status code>" : reason));
  }
  auto doc = read_version_resp(response->body);
  if (!doc) return fail(fmt::format("解析失败: error decoding response body: {}", doc.error()));

  UpdateInfo info;
  info.has_update = version_newer(doc->version, current_version);
  info.current_version = current_version;
  info.latest_version = doc->version;
  // Chosen even when has_update is false, so a document without a URL for this target fails the
  // check for an up-to-date build too.
  auto choice = pick_platform_package(*doc, target);
  if (!choice) return fail(choice.error());
  info.package = std::move(*choice);
  info.changelog = std::move(doc->changelog);
  info.urls = std::move(doc->urls);
  log::info(log::kLib, "check_update: current={}, latest={}, has_update={}, platform={}, pkg_type={}", info.current_version,
            info.latest_version, info.has_update, info.package.platform, info.package.package_type);
  return info;
}

}  // namespace pelmar::updater
