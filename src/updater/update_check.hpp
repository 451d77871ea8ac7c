#pragma once
// check_update: the update server's version document against the running version.
#include <chrono>
#include <string>

#include "common/result.hpp"
#include "updater/platform_info.hpp"
#include "updater/version_resp.hpp"

namespace pelmar::updater {

struct CheckOptions {
  // The one time limit of the request; the version document is small.
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// GET <update_base_url()>/api/pelmar/version, read strictly, compared with current_version and
// answered as the UpdateInfo of `target`. Fails with "网络错误: …", "服务器返回 …",
// "解析失败: …" or the package choice's text.
Result<UpdateInfo> check_update(const std::string& current_version, const UpdateTarget& target = update_target(),
                                const CheckOptions& options = {});

}  // namespace pelmar::updater
