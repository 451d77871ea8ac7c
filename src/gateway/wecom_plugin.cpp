/*
 * Keeps the plugin entries of openclaw.json in step with the local runtime once the file has a
 * channels.wecom member. ensure_wecom_plugin finds the plugin folder, then runs apply_wecom_plugin
 * on the document inside edit_openclaw_config and passes on whether anything changed. A second run
 * on the result changes nothing.
 */
#include "gateway/wecom_plugin.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "gateway/openclaw_config.hpp"
#include "gateway/openclaw_home.hpp"

namespace pelmar::gateway {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A load path that names this plugin inside some runtime folder: .../runtime/plugins/<id>.
bool is_runtime_plugin_path(const json& entry) {
  if (!entry.is_string()) return false;
  const fs::path path(entry.get<std::string>());
  const fs::path tail = fs::path("runtime") / "plugins" / kWecomPluginId;
  auto it = path.end();
  // Compared from the last part backwards, so the folders before runtime do not matter:
  // /a/runtime/plugins/wecom-openclaw-plugin matches, /a/plugins/wecom-openclaw-plugin does not. A
  // path with too few parts ends the loop with false.
  for (auto part = tail.end(); part != tail.begin();) {
    --part;
    if (it == path.begin()) return false;
    --it;
    if (*it != *part) return false;
  }
  return true;
}

}  // namespace

fs::path wecom_plugin_dir(const fs::path& runtime_dir) { return runtime_dir / "plugins" / kWecomPluginId; }

std::optional<fs::path> local_wecom_plugin_dir() {
  auto runtime = local_runtime_dir();
  if (!runtime) return std::nullopt;
  auto dir = wecom_plugin_dir(*runtime);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

bool apply_wecom_plugin(json& document, const fs::path& plugin_dir) {
  const std::string wanted = utf8_lossy(plugin_dir.native());
  auto& plugins = ensure_object_member(document, "plugins");
  auto& load = ensure_object_member(plugins, "load");
  json& paths = load["paths"];
  // Other entries keep their order and the wanted folder goes last, once: ["/x",
  // "/old/runtime/plugins/wecom-openclaw-plugin"] becomes ["/x", wanted]. Paths that are missing
  // or not an array become a list of one.
  json rebuilt = json::array();
  if (paths.is_array())
    for (const auto& entry : paths)
      if (entry != wanted && !is_runtime_plugin_path(entry)) rebuilt.push_back(entry);
  rebuilt.push_back(wanted);
  bool changed = false;
  if (paths != rebuilt) {
    paths = std::move(rebuilt);
    changed = true;
  }
  auto& entry = ensure_object_member(ensure_object_member(plugins, "entries"), kWecomPluginId);
  // A missing member reads as null, so it is set just like false or the text "true".
  if (entry.value("enabled", json()) != json(true)) {
    entry["enabled"] = true;
    changed = true;
  }
  return changed;
}

void ensure_wecom_plugin() {
  const auto plugin = local_wecom_plugin_dir();
  bool applied = false, missing_plugin = false;
  auto saved = edit_openclaw_config([&](OpenclawConfigRead& read) -> Result<bool> {
    // Set anew on each run of the callback, so the flags read after the edit describe its last
    // run.
    applied = missing_plugin = false;
    if (read.state != OpenclawConfigRead::State::Ok || !find_member(read.document, {"channels", "wecom"})) return false;
    missing_plugin = !plugin;
    applied = plugin && apply_wecom_plugin(read.document, *plugin);
    return applied;
  });
  if (missing_plugin)
    log::warn(log::kGateway, "ensure_wecom_plugin: the runtime has no WeCom plugin; the gateway will refuse channels.wecom");
  if (!applied || !saved) return;  // the atomic write logged why
  log::info(log::kGateway, "ensure_wecom_plugin: plugins.load.paths -> {}", utf8_lossy(plugin->native()));
}

}  // namespace pelmar::gateway
