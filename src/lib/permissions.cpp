/*
 * Expands capability grants into command tables and answers the checks from them. Granting walks
 * permission sets down to single permissions, which add allowed or denied command entries or widen
 * a manifest's global scope. check_access looks a command up by its key and caller, and
 * check_scope tests a URL against the scope of the matching entries or the global one.
 * resolve_access returns pointers into the table, so the table must stay alive and unchanged while
 * they are in use.
 */
#include "lib/permissions.hpp"

#include <algorithm>

namespace pelmar {

// ---- GlobPattern ----

GlobPattern::GlobPattern(std::string_view pattern) : pattern_(pattern) {
  // The parts alone don't show where the stars stood: "ab*" and "*ab" both leave the single part
  // "ab". These flags keep the two apart.
  leading_star_ = pattern.starts_with('*');
  trailing_star_ = pattern.ends_with('*');
  std::string run;
  for (char c : pattern) {
    if (c == '*') {
      // Empty runs are dropped, so "**" behaves like "*" and a star also crosses "/".
      if (!run.empty()) parts_.push_back(std::move(run));
      // A moved-from string has an unspecified value, so it is cleared before the next run is
      // collected.
      run.clear();
    } else {
      run += c;
    }
  }
  if (!run.empty()) parts_.push_back(std::move(run));
}

// Walks the parts from left to right, with pos just past the text used so far. Taking the leftmost
// find for a middle part leaves the most text for the later ones, so no backtracking is needed.
// "a*b*c" on "aXbYc": "a" sets pos to 1, "b" is found at 2 and sets it to 3, and "c" fits the end.
bool GlobPattern::matches(std::string_view text) const {
  // Without a star the whole text must be equal, so an empty pattern matches only an empty text.
  if (pattern_.find('*') == std::string::npos) return text == pattern_;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const std::string& part = parts_[i];
    if (i == 0 && !leading_star_) {
      if (!text.starts_with(part)) return false;
      pos = part.size();
    } else if (i + 1 == parts_.size() && !trailing_star_) {
      // The size test keeps the last part from overlapping text already used: "ab*bc" on "abc" has
      // pos 2 and needs 4 characters, so it fails although both ends look right.
      if (text.size() < pos + part.size() || !text.ends_with(part)) return false;
      pos = text.size();
    } else {
      std::size_t found = text.find(part, pos);
      if (found == std::string_view::npos) return false;
      pos = found + part.size();
    }
  }
  // "*" has no parts, so the loop does nothing and the trailing star accepts every text, the empty
  // one included.
  return trailing_star_ || pos == text.size();
}

// ---- Capability ----

Capability main_capability(std::string_view chat_base_url) {
  ResolvedScope chat_service;
  // The slash belongs to the pattern, so a host name that merely begins with the base doesn't
  // match. The base must come without a trailing slash, or the pattern would demand two.
  chat_service.allow.push_back({{"url", std::string(chat_base_url) + "/**"}});
  return Capability{
      .identifier = "default",
      .description = "Capability of the main window",
      .local = true,
      .windows = {"main"},
      .webviews = {},
      .permissions =
          {
              {"core:default", std::nullopt},
              {"core:window:allow-minimize", std::nullopt},
              {"core:window:allow-close", std::nullopt},
              {"core:window:allow-start-dragging", std::nullopt},
              {"core:window:allow-toggle-maximize", std::nullopt},
              {"core:window:allow-set-title", std::nullopt},
              {"http:default", chat_service},
              {"opener:default", std::nullopt},
          },
  };
}

// ---- Resolution ----

namespace {

// Handles one capability. The table and the scope counter are references shared by the resolvers
// of all capabilities, which keeps scope ids unique across the table.
struct GrantResolver {
  const PermissionCatalogue& catalogue;
  const Capability& capability;
  PermissionTable& table;
  std::uint64_t& next_scope_id;

  // Splits "<manifest key>:<name>" at the last ':'.
  static std::pair<std::string, std::string> split(std::string_view identifier) {
    // Manifest keys can contain colons themselves: "core:window:allow-close" gives "core:window"
    // and "allow-close".
    std::size_t colon = identifier.rfind(':');
    if (colon == std::string_view::npos) return {std::string(), std::string(identifier)};
    return {std::string(identifier.substr(0, colon)), std::string(identifier.substr(colon + 1))};
  }

  ResolvedCommand entry(std::optional<std::uint64_t> scope_id) const {
    ResolvedCommand c;
    c.local = capability.local;
    for (const auto& w : capability.windows) c.windows.emplace_back(w);
    for (const auto& w : capability.webviews) c.webviews.emplace_back(w);
    c.scope_id = scope_id;
    return c;
  }

  static void add(std::map<std::string, std::vector<ResolvedCommand>>& into, std::string key,
                  ResolvedCommand command) {
    auto& list = into[std::move(key)];
    // A command reached through two sets is listed once. Equality includes the scope id, so
    // entries with different scopes both stay.
    if (std::ranges::find(list, command) == list.end()) list.push_back(std::move(command));
  }

  Status grant_permission(const std::string& manifest_key, const Permission& p,
                          const std::optional<ResolvedScope>& scope) {
    if (p.commands_allow.empty() && p.commands_deny.empty()) {
      // A scope-only permission widens its manifest's global scope.
      if (p.scope_allow || p.scope_deny) {
        auto& global = table.scopes.global_scopes[manifest_key];
        // Scopes are appended, so several grants add up instead of replacing one another.
        if (p.scope_allow) global.allow.insert(global.allow.end(), p.scope_allow->begin(), p.scope_allow->end());
        if (p.scope_deny) global.deny.insert(global.deny.end(), p.scope_deny->begin(), p.scope_deny->end());
      }
      return {};
    }
    std::optional<std::uint64_t> scope_id;
    if (scope) {
      // One id per permission, shared by its commands. A scoped grant of a set with three command
      // permissions therefore stores three copies of the scope under three ids.
      scope_id = next_scope_id++;
      table.scopes.command_scopes.emplace(*scope_id, *scope);
      table.scopes.command_scope_cache.emplace(*scope_id, std::nullopt);
    }
    for (const auto& c : p.commands_allow) add(table.allowed_commands, plugin_command_key(manifest_key, c), entry(scope_id));
    for (const auto& c : p.commands_deny) add(table.denied_commands, plugin_command_key(manifest_key, c), entry(scope_id));
    return {};
  }

  Status grant(std::string_view identifier, const std::optional<ResolvedScope>& scope, int depth = 0) {
    // Depths 0 to 8 are accepted. The limit also ends the recursion when sets contain each other.
    if (depth > 8) return fail("permission sets nest too deep at " + std::string(identifier));
    auto [manifest_key, name] = split(identifier);
    auto m = catalogue.find(manifest_key);
    if (m == catalogue.end()) return fail("unknown permission " + std::string(identifier));
    const Manifest& manifest = m->second;
    const PermissionSet* set = nullptr;
    // "default" means the manifest's default set if it has one; otherwise the name is looked up
    // like any other, sets before permissions.
    if (name == "default" && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (auto s = manifest.permission_sets.find(name); s != manifest.permission_sets.end()) {
      set = &s->second;
    }
    if (set) {
      for (const auto& member : set->permissions) {
        // In "core" the members are other manifests' sets, named in full.
        std::string full = member.find(':') != std::string::npos && manifest_key == "core"
                               ? member
                               : manifest_key + ":" + member;
        // The grant's scope is passed down to every member. The first failure ends the walk.
        if (auto r = grant(full, scope, depth + 1); !r) return r;
      }
      return {};
    }
    auto p = manifest.permissions.find(name);
    if (p == manifest.permissions.end()) return fail("unknown permission " + std::string(identifier));
    return grant_permission(manifest_key, p->second, scope);
  }
};

}  // namespace

Result<PermissionTable> resolve_permission_table(PermissionCatalogue catalogue,
                                                 const std::vector<Capability>& capabilities) {
  PermissionTable table;
  std::uint64_t next_scope_id = 1;
  for (const Capability& capability : capabilities) {
    GrantResolver resolver{catalogue, capability, table, next_scope_id};
    for (const PermissionGrant& g : capability.permissions) {
      // Entries added before the failure go away with the local table, so callers never see a
      // half-resolved one.
      if (auto r = resolver.grant(g.identifier, g.scope); !r) return std::unexpected(r.error());
    }
  }
  // Moved only after the loop, because the resolvers read the catalogue by reference.
  table.catalogue = std::move(catalogue);
  table.check_app_commands = false;
  return table;
}

Result<PermissionTable> build_permission_table(std::string_view chat_base_url) {
  return resolve_permission_table(build_permission_catalogue(), {main_capability(chat_base_url)});
}

// ---- Checks ----

namespace {

bool origin_fits(const ResolvedCommand& c, const PageOrigin& origin) { return c.local == origin.local; }

// An empty list matches nothing; it doesn't mean "any label".
bool any_match(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(label); });
}

// The origin must fit, and then either label is enough.
bool fits(const ResolvedCommand& c, std::string_view window, std::string_view webview, const PageOrigin& origin) {
  return origin_fits(c, origin) && (any_match(c.webviews, webview) || any_match(c.windows, window));
}

// The plugins' scopes are those granted to the front end of this window.
constexpr std::string_view kScopedWindow = "main";

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// A value that isn't an object with a text "url" matches nothing, whether it stands in the allow
// or the deny list.
bool pattern_admits(const nlohmann::json& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return false;
  return GlobPattern(it->get_ref<const std::string&>()).matches(url);
}

}  // namespace

// An empty allow list refuses every URL, and a matching deny overrides any allow.
bool scope_admits(const ResolvedScope& scope, std::string_view url) {
  auto admits = [&](const nlohmann::json& v) { return pattern_admits(v, url); };
  return std::ranges::any_of(scope.allow, admits) && std::ranges::none_of(scope.deny, admits);
}

std::vector<const ResolvedCommand*> resolve_access(const PermissionTable& table, std::string_view command,
                                                   std::string_view window, std::string_view webview,
                                                   const PageOrigin& origin) {
  std::vector<const ResolvedCommand*> survivors;
  // Denials come first: one that fits the caller returns the still empty list, whatever the
  // allowed table holds.
  if (auto d = table.denied_commands.find(std::string(command)); d != table.denied_commands.end()) {
    for (const auto& c : d->second) {
      if (fits(c, window, webview, origin)) return survivors;
    }
  }
  auto a = table.allowed_commands.find(std::string(command));
  if (a == table.allowed_commands.end()) return survivors;
  for (const auto& c : a->second) {
    if (fits(c, window, webview, origin)) survivors.push_back(&c);
  }
  return survivors;
}

Status check_access(const PermissionTable& table, std::string_view command, std::string_view window,
                    const PageOrigin& origin) {
  if (!command.starts_with("plugin:")) {
    // The program's own commands are not in the tables; only the page's origin matters.
    if (!table.check_app_commands && origin.local) return {};
    if (table.check_app_commands && !resolve_access(table, command, window, {}, origin).empty()) return {};
    return fail(acl_refusal(command));
  }
  if (resolve_access(table, command, window, {}, origin).empty()) return fail(acl_refusal(command));
  return {};
}

Status check_scope(const PermissionTable& table, std::string_view command, std::string_view url) {
  if (command == "plugin:http|fetch") {
    auto entries = resolve_access(table, command, kScopedWindow, {}, PageOrigin::app());
    bool admitted = std::ranges::any_of(entries, [&](const ResolvedCommand* c) {
      // An entry granted without a scope admits no URL here; it is not read as unrestricted.
      if (!c->scope_id) return false;
      auto s = table.scopes.command_scopes.find(*c->scope_id);
      return s != table.scopes.command_scopes.end() && scope_admits(s->second, url);
    });
    if (!admitted) return fail("url not allowed on the configured scope: " + std::string(url));
  } else if (command == "plugin:opener|open_url") {
    // This global scope is filled by scope-only permissions of the "opener" manifest. If none was
    // granted, every link is refused.
    auto s = table.scopes.global_scopes.find("opener");
    if (s == table.scopes.global_scopes.end() || !scope_admits(s->second, url)) {
      return fail("Not allowed to open url " + std::string(url));
    }
  }
  return {};
}

}  // namespace pelmar
