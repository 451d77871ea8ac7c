#pragma once
// Which framework plugin commands the page may call: the permission catalogue of every plugin,
// the capability granted to the window "main", the tables resolved from them, and the check
// the desktop layer runs for every invocation from the web view.
#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

// ---- Catalogue ----

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // member identifiers, in stored order
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Manifest key ("core", "core:window", "http", ...) to manifest.
using PermissionCatalogue = std::map<std::string, Manifest>;

PermissionCatalogue build_permission_catalogue();

// The command key of a plugin command: "plugin:<plugin>|<command>", the plugin being the
// manifest key without a leading "core:".
std::string plugin_command_key(std::string_view manifest_key, std::string_view command);

// ---- Capability ----

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  friend bool operator==(const ResolvedScope&, const ResolvedScope&) = default;
};

struct PermissionGrant {
  std::string identifier;  // "<manifest key>:<permission or set>", e.g. "core:window:allow-close"
  std::optional<ResolvedScope> scope;
};

struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;                  // only the program's own front end
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::vector<PermissionGrant> permissions;
};

// The one capability: what the front end in the window "main" may use.
Capability main_capability(std::string_view chat_base_url);

// ---- Resolved tables ----

// A label or URL pattern where "*" stands for any run of characters; compiled once.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }
  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.pattern_ == b.pattern_; }

 private:
  std::string pattern_;
  std::vector<std::string> parts_;  // the literal runs between the stars
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

struct ResolvedCommand {
  bool local = true;  // the calling page must be the program's own front end
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

struct ScopeStore {
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  // Caches of the check beside the scopes: one per command-scope id, one for the globals.
  std::map<std::uint64_t, std::optional<ResolvedScope>> command_scope_cache;
  std::optional<std::map<std::string, ResolvedScope>> global_scope_cache;
  friend bool operator==(const ScopeStore&, const ScopeStore&) = default;
};

struct PermissionTable {
  PermissionCatalogue catalogue;
  std::map<std::string, std::vector<ResolvedCommand>> allowed_commands;
  std::map<std::string, std::vector<ResolvedCommand>> denied_commands;
  bool check_app_commands = false;
  ScopeStore scopes;
  friend bool operator==(const PermissionTable&, const PermissionTable&) = default;
};

// Expands the capabilities' grants through the catalogue. Fails on a grant naming
// nothing in the catalogue.
Result<PermissionTable> resolve_permission_table(PermissionCatalogue catalogue,
                                                 const std::vector<Capability>& capabilities);

// The program's table: the catalogue with the main capability resolved.
Result<PermissionTable> build_permission_table(std::string_view chat_base_url);

// ---- Checks ----

struct PageOrigin {
  bool local = true;
  std::string url;  // the page's URL when remote
  static PageOrigin app() { return {true, {}}; }
  static PageOrigin remote(std::string url) { return {false, std::move(url)}; }
};

// The entries of the allowed table under `command` that fit the caller; empty means refused.
std::vector<const ResolvedCommand*> resolve_access(const PermissionTable& table, std::string_view command,
                                                   std::string_view window, std::string_view webview,
                                                   const PageOrigin& origin);

// Whether `url` fits the scope: some allow pattern matches and no deny pattern does.
bool scope_admits(const ResolvedScope& scope, std::string_view url);

// The admission of one invocation from the web view, as the bridge runs it: the access check
// for plugin commands, the origin rule for the program's own commands. Gives the refusal text
// the page's call fails with.
Status check_access(const PermissionTable& table, std::string_view command, std::string_view window,
                    const PageOrigin& origin);

// The URL scope an admitted "plugin:http|fetch" or "plugin:opener|open_url" applies to `url`
// (the request's or link's URL), from the entries granted to the window "main"'s own page; the
// plugin's refusal text. Other commands have no scope and admit every URL.
Status check_scope(const PermissionTable& table, std::string_view command, std::string_view url);

}  // namespace pelmar
