#pragma once
// The settings store: one JSON file per key in the application data folder.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar {

// A key is any text (the empty one included) of ASCII letters, digits, "_" and "-".
bool is_valid_settings_key(std::string_view key) noexcept;

// The stored value of `key`, or null when the key is invalid or its file is missing, unreadable
// or not one JSON value. Never fails. Serves the command read_pelmar_config.
nlohmann::json read_pelmar_config(std::string_view key);

// Stores `value` as <app data>/<key>.json (pretty JSON, replaced in one step). Result "ok", or
// the error text: "无效的配置键: <key>", "创建配置目录失败: <system text>" or
// "写入配置失败: <system text>". Serves the command write_pelmar_config.
Result<std::string> write_pelmar_config(std::string_view key, const nlohmann::json& value);

}  // namespace pelmar
