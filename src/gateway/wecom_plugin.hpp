#pragma once
// The WeCom channel is not part of the gateway: it is the external plugin that the build lays
// out in <runtime>/plugins/wecom-openclaw-plugin. The gateway loads it only when openclaw.json
// lists that folder in plugins.load.paths and enables the plugin by its id; without both, a
// channels.wecom member makes the gateway refuse the whole configuration.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace pelmar::gateway {

inline constexpr const char* kWecomPluginId = "wecom-openclaw-plugin";

// <runtime>/plugins/wecom-openclaw-plugin (whether or not it exists).
std::filesystem::path wecom_plugin_dir(const std::filesystem::path& runtime_dir);
// The plugin folder of the local runtime when it is there.
std::optional<std::filesystem::path> local_wecom_plugin_dir();

// Makes a document whose top level is an object load and enable the plugin in `plugin_dir`.
// Load paths of the plugin under another runtime folder (a program that moved) are replaced;
// every other load path and plugin entry stays. True when something changed.
bool apply_wecom_plugin(nlohmann::json& document, const std::filesystem::path& plugin_dir);

// Start-up step: when openclaw.json configures the WeCom channel, points the gateway at the
// plugin of the local runtime, so a file written elsewhere or by an older version still starts.
void ensure_wecom_plugin();

}  // namespace pelmar::gateway
