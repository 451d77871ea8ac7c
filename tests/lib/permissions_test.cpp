/*
 * Follows permissions from the catalogue through the resolved table to the verdict on a single
 * call. A capability's grants name permissions or default sets, and resolving expands them into
 * allowed and denied commands, numbering the scopes of those that carry one. A call is judged
 * first by command, window and origin, and only then by its URL. Most table tests read one
 * constant table for a fixed base, while those that need another grant resolve a table of their
 * own.
 */
#include "lib/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace pelmar;
using nlohmann::json;

namespace {

constexpr std::string_view kBase = "https://chat.test";

// Built on the first call and then shared, which works because the tests only read it.
const PermissionTable& table() {
  static const PermissionTable t = *build_permission_table(kBase);
  return t;
}

// The commands the window "main" may call, per plugin.
const std::map<std::string, std::vector<std::string>> kExpectedAllowed = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "toolkit_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "set_title", "start_dragging", "theme", "title", "toggle_maximize"}},
};

}  // namespace

TEST(PermissionCatalogue, HoldsTwelveManifestsAnd343Permissions) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  struct Count {
    const char* key;
    std::size_t permissions, members;
  };
  // Permissions come in allow and deny pairs, so "core:app" with 30 covers 15 commands, 8 of them
  // in its default set. The odd 7 of "opener" is three pairs and one permission that carries only
  // a scope. "core" has no permissions itself, and its nine members are the default sets of the
  // nine manifests below it.
  const Count counts[] = {{"core", 0, 9},         {"core:app", 30, 8},   {"core:event", 8, 4},
                          {"core:image", 10, 5},  {"core:menu", 44, 22}, {"core:path", 16, 8},
                          {"core:resources", 2, 1}, {"core:tray", 24, 12}, {"core:webview", 36, 4},
                          {"core:window", 156, 28}, {"http", 10, 5},       {"opener", 7, 3}};
  // The loop moves the iterator once per row without looking for the end, so the sizes have to
  // agree first.
  ASSERT_EQ(catalogue.size(), 12u);
  auto it = catalogue.begin();
  std::size_t permissions = 0, members = 0;
  for (const Count& c : counts) {
    ASSERT_EQ(it->first, c.key);  // byte order of the keys
    const Manifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.key;
    // Needed before the default set is dereferenced in the lines that follow.
    ASSERT_TRUE(m.default_set) << c.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), c.members) << c.key;
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    permissions += m.permissions.size();
    members += m.default_set->permissions.size();
    ++it;
  }
  EXPECT_EQ(permissions, 343u);
  EXPECT_EQ(members, 109u);
}

TEST(PermissionCatalogue, EveryPermissionFollowsTheNamingRuleButDefaultUrls) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  int scoped = 0;
  for (const auto& [key, manifest] : catalogue) {
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.scope_deny || p.platforms) << id;
      // The one permission that carries URLs and no command. It cannot follow the naming rule,
      // which derives the identifier from a command, so it is checked apart and the rest of the
      // loop body is skipped.
      if (id == "allow-default-urls") {
        EXPECT_EQ(key, "opener");
        EXPECT_TRUE(p.commands_allow.empty() && p.commands_deny.empty());
        ASSERT_TRUE(p.scope_allow);
        EXPECT_EQ(*p.scope_allow, (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                     {{"url", "http://*"}}, {{"url", "https://*"}}}));
        EXPECT_FALSE(manifest.permissions.contains("deny-default-urls"));
        ++scoped;
        continue;
      }
      EXPECT_FALSE(p.scope_allow) << id;
      // The prefix decides which list has to hold the command, and the other list has to be empty.
      // A permission with both filled would allow and deny at once.
      const bool allow = id.starts_with("allow-");
      const auto& commands = allow ? p.commands_allow : p.commands_deny;
      // Has to stop the test on an empty list, because the first element is read below.
      ASSERT_EQ(commands.size(), 1u) << id;
      EXPECT_TRUE((allow ? p.commands_deny : p.commands_allow).empty()) << id;
      std::string dashed = commands[0];
      // Commands use underscores and identifiers use dashes, so "set_icon" becomes "set-icon" and
      // gives "allow-set-icon" and "deny-set-icon".
      std::ranges::replace(dashed, '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
      // The counterpart exists.
      EXPECT_TRUE(manifest.permissions.contains((allow ? "deny-" : "allow-") + dashed)) << id;
    }
    // Members of a default set are permissions of the same manifest (in "core", other sets).
    for (const auto& member : manifest.default_set->permissions) {
      if (key == "core") {
        EXPECT_TRUE(member.ends_with(":default"));
        // Cuts off the 8 characters of ":default", so "core:app:default" leads to the manifest
        // "core:app". A member naming a manifest that is not there would fail here.
        EXPECT_TRUE(catalogue.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
  // Counted across the whole catalogue, so the exception cannot spread to a second permission
  // unnoticed.
  EXPECT_EQ(scoped, 1);
  // Being in the catalogue grants nothing: this permission exists, yet open_path is absent from
  // the expected commands and is refused in the access cases.
  EXPECT_TRUE(catalogue.at("opener").permissions.contains("allow-open-path"));
}

TEST(PermissionCatalogue, MapsKeepByteOrderNotSetOrder) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  const Manifest& tray = catalogue.at("core:tray");
  std::vector<std::string> first;
  for (const auto& [id, p] : tray.permissions) {
    if (first.size() < 5) first.push_back(id);
  }
  // A name that is the start of another sorts before it, so "allow-set-icon" comes ahead of
  // "allow-set-icon-as-template".
  EXPECT_EQ(first, (std::vector<std::string>{"allow-get-by-id", "allow-new", "allow-remove-by-id", "allow-set-icon",
                                             "allow-set-icon-as-template"}));
  // The default set keeps its own order, with "allow-new" first, although the map puts
  // "allow-get-by-id" first. This order has to be kept because the HTTP scope numbers follow it.
  EXPECT_EQ(tray.default_set->permissions[0], "allow-new");
  EXPECT_EQ(tray.default_set->permissions[1], "allow-get-by-id");
  EXPECT_EQ(catalogue.at("core:window").permissions.begin()->first, "allow-activity-name");
  // Every "deny-" name sorts after every "allow-" name, so the last key is the last of the
  // denials.
  EXPECT_EQ(catalogue.at("core:window").permissions.rbegin()->first, "deny-unminimize");
}

TEST(PermissionTable, ExpandsToExactlyThe104Commands) {
  const PermissionTable& t = table();
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : kExpectedAllowed) {
    // Builds the key in the form the table uses, for example "plugin:window|close".
    for (const auto& c : commands) expected.insert("plugin:" + plugin + "|" + c);
  }
  // Guards the expected list itself, since a name entered twice would vanish in the set. The list
  // has 33 window commands while the default set of "core:window" has 28 members, so the main
  // capability must also grant window commands outside that set.
  ASSERT_EQ(expected.size(), 104u);
  std::set<std::string> keys;
  for (const auto& [key, list] : t.allowed_commands) {
    keys.insert(key);
    ASSERT_EQ(list.size(), 1u) << key;
    const ResolvedCommand& c = list[0];
    EXPECT_TRUE(c.local);
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].text(), "main");
    EXPECT_TRUE(c.webviews.empty());
    // Only the HTTP commands have a numbered scope. The opener's URLs are kept as a global scope
    // under the plugin's name, so its commands carry no number.
    EXPECT_EQ(c.scope_id.has_value(), key.starts_with("plugin:http|")) << key;
  }
  // Equality works both ways: a command granted by accident fails just as a missing one does.
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(t.denied_commands.empty());
  EXPECT_FALSE(t.check_app_commands);
  EXPECT_EQ(t.catalogue, build_permission_catalogue());
}

TEST(PermissionTable, HttpScopesCountInDefaultSetOrder) {
  const PermissionTable& t = table();
  // The numbers follow the order of the default set and not that of the keys. In key order
  // fetch_cancel_body would come third, but here it has 5. Reordering the default set would
  // therefore renumber the scopes.
  const std::pair<const char*, std::uint64_t> ids[] = {
      {"plugin:http|fetch", 1}, {"plugin:http|fetch_cancel", 2}, {"plugin:http|fetch_send", 3},
      {"plugin:http|fetch_read_body", 4}, {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [key, id] : ids) EXPECT_EQ(t.allowed_commands.at(key)[0].scope_id, id) << key;

  ASSERT_EQ(t.scopes.command_scopes.size(), 5u);
  std::uint64_t expected_id = 1;
  for (const auto& [id, scope] : t.scopes.command_scopes) {
    // The numbers start at 1 and rise without a gap, up to 5.
    EXPECT_EQ(id, expected_id++);
    // Each HTTP command has a scope entry of its own, though all five hold the same pattern made
    // from kBase.
    EXPECT_EQ(scope.allow, (std::vector<json>{{{"url", "https://chat.test/**"}}}));
    EXPECT_TRUE(scope.deny.empty());
  }
  ASSERT_EQ(t.scopes.global_scopes.size(), 1u);
  const ResolvedScope& opener = t.scopes.global_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                             {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
  // The cache has a place for each scope number, but building the table leaves all of them empty,
  // as it does the global one.
  EXPECT_EQ(t.scopes.command_scope_cache.size(), 5u);
  for (const auto& [id, cache] : t.scopes.command_scope_cache) EXPECT_FALSE(cache) << id;
  EXPECT_FALSE(t.scopes.global_scope_cache);
}

TEST(PermissionTable, BuildsEqualTablesEveryTime) {
  EXPECT_EQ(*build_permission_table(kBase), *build_permission_table(kBase));
  // The base is part of the table's value through the HTTP scopes, so another address must give an
  // unequal table.
  EXPECT_NE(*build_permission_table(kBase), *build_permission_table("https://other.test"));
}

TEST(PermissionTable, AGrantNamingNothingFails) {
  Capability cap = main_capability(kBase);
  // Added to a capability that resolves without it, so the failure can come only from this name.
  // The manifest "core:window" exists, but it has no permission "allow-fly".
  cap.permissions.push_back({"core:window:allow-fly", std::nullopt});
  auto r = resolve_permission_table(build_permission_catalogue(), {cap});
  ASSERT_FALSE(r);
  // One unknown name fails the whole resolution. The grant is not dropped in silence, and the
  // error gives it in full.
  EXPECT_EQ(r.error(), "unknown permission core:window:allow-fly");
}

// One invocation as the program admits it: the bridge's access check, then the plugin's URL scope.
Status admission(const PermissionTable& table, std::string_view command, std::string_view window,
                 const PageOrigin& origin, std::string_view url) {
  // A call refused here never reaches the scope check, so its error is the access text whatever
  // the URL is. This is why open_path with "/etc/passwd" is reported as a command that is not
  // allowed and not as a bad URL.
  if (auto access = check_access(table, command, window, origin); !access) return access;
  return check_scope(table, command, url);
}

TEST(CheckCommand, AdmitsAndRefusesWithTheExactTexts) {
  const PageOrigin app = PageOrigin::app();
  // Used to show that a granted command and the right window are not enough when the page comes
  // from elsewhere.
  const PageOrigin remote = PageOrigin::remote("https://evil.test/page.html");
  struct Case {
    std::string_view command, window;
    PageOrigin origin;
    std::string_view url;
    std::string_view refusal;  // empty: admitted
  };
  const Case cases[] = {
      // The title bar's controls.
      {"plugin:window|minimize", "main", app, "", ""},
      {"plugin:window|toggle_maximize", "main", app, "", ""},
      {"plugin:window|start_dragging", "main", app, "", ""},
      {"plugin:window|close", "main", app, "", ""},
      {"plugin:window|set_title", "main", app, "", ""},
      {"plugin:event|listen", "main", app, "", ""},
      {"plugin:app|version", "main", app, "", ""},
      // Offered by the framework's library, not granted.
      {"plugin:window|maximize", "main", app, "", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_size", "main", app, "", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_focus", "main", app, "", "Command plugin:window|set_focus not allowed by ACL"},
      {"plugin:webview|print", "main", app, "", "Command plugin:webview|print not allowed by ACL"},
      {"plugin:opener|open_path", "main", app, "/etc/passwd", "Command plugin:opener|open_path not allowed by ACL"},
      // The opener's scope.
      {"plugin:opener|open_url", "main", app, "mailto:someone@example.org", ""},
      {"plugin:opener|open_url", "main", app, "tel:+8612345", ""},
      {"plugin:opener|open_url", "main", app, "https://example.org/a?b", ""},
      {"plugin:opener|open_url", "main", app, "http://example.org", ""},
      {"plugin:opener|open_url", "main", app, "file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", "main", app, "ftp://example.org", "Not allowed to open url ftp://example.org"},
      {"plugin:opener|open_url", "main", app, "", "Not allowed to open url "},
      // The HTTP plugin's scope: the built-in base and paths below it.
      {"plugin:http|fetch", "main", app, "https://chat.test/api/upload", ""},
      {"plugin:http|fetch", "main", app, "https://chat.test/", ""},
      {"plugin:http|fetch", "main", app, "https://other.test/api/upload",
       "url not allowed on the configured scope: https://other.test/api/upload"},
      {"plugin:http|fetch", "main", app, "https://chat.test.evil.test/api",
       "url not allowed on the configured scope: https://chat.test.evil.test/api"},
      {"plugin:http|fetch", "main", app, "https://chat.test@evil.test/api",
       "url not allowed on the configured scope: https://chat.test@evil.test/api"},
      {"plugin:http|fetch", "main", app, "http://chat.test/api",
       "url not allowed on the configured scope: http://chat.test/api"},
      {"plugin:http|fetch_send", "main", app, "", ""},
      {"plugin:http|fetch_read_body", "main", app, "", ""},
      // Other windows, other origins, other names.
      {"plugin:window|minimize", "main2", app, "", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "Main", app, "", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|minimize", "", app, "", "Command plugin:window|minimize not allowed by ACL"},
      {"get_app_version", "main2", app, "", ""},
      {"get_app_version", "main", app, "", ""},
      {"get_app_version", "main", remote, "", "Command get_app_version not allowed by ACL"},
      {"plugin:window|minimize", "main", remote, "", "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:http|fetch", "main", remote, "https://chat.test/api", "Command plugin:http|fetch not allowed by ACL"},
      {"plugin:shell|execute", "main", app, "", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:window", "main", app, "", "Command plugin:window not allowed by ACL"},
      {"plugin:window|minimize ", "main", app, "", "Command plugin:window|minimize  not allowed by ACL"},
      {"plugin:Window|minimize", "main", app, "", "Command plugin:Window|minimize not allowed by ACL"},
  };
  for (const Case& c : cases) {
    Status s = admission(table(), c.command, c.window, c.origin, c.url);
    if (c.refusal.empty()) {
      // The error is read only on failure, since a successful status has none to give.
      EXPECT_TRUE(s) << c.command << " " << c.url << ": " << (s ? "" : s.error());
    } else {
      // Stops the test if the call was admitted, because the next line reads the error.
      ASSERT_FALSE(s) << c.command << " " << c.url;
      EXPECT_EQ(s.error(), c.refusal);
    }
  }
}

TEST(CheckCommand, AccessCheckYieldsTheEntryWithItsScope) {
  auto fetch = resolve_access(table(), "plugin:http|fetch_read_body", "main", "main", PageOrigin::app());
  ASSERT_EQ(fetch.size(), 1u);
  // The entry leads to the scope by number, and 4 is the place of fetch_read_body in the default
  // set's order.
  EXPECT_EQ(fetch[0]->scope_id, 4u);
  // A refusal shows up here as an empty list, and it is check_access that turns a refusal into a
  // text.
  EXPECT_TRUE(resolve_access(table(), "plugin:http|fetch", "main", "main", PageOrigin::remote("x")).empty());
  // The command is granted, but only for "main". A second name that matches does not make up for
  // the first one, "other".
  EXPECT_TRUE(resolve_access(table(), "plugin:menu|new", "other", "main", PageOrigin::app()).empty());
}

TEST(CheckCommand, ADeniedEntryWins) {
  Capability cap = main_capability(kBase);
  // The capability already allows minimize, so the table now holds both an allowance and a denial
  // for the same command. The denial has to win even though the grant is still there.
  cap.permissions.push_back({"core:window:deny-minimize", std::nullopt});
  auto t = resolve_permission_table(build_permission_catalogue(), {cap});
  ASSERT_TRUE(t);
  EXPECT_EQ(admission(*t, "plugin:window|minimize", "main", PageOrigin::app(), "").error(),
            "Command plugin:window|minimize not allowed by ACL");
  // The denial touches only the command it names, and close stays admitted through its own grant.
  EXPECT_TRUE(admission(*t, "plugin:window|close", "main", PageOrigin::app(), ""));
}

TEST(GlobPattern, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},         {"main", "main2", false},     {"main", "Main", false},
      {"main", "", false},            {"*", "", true},              {"*", "anything/at all", true},
      {"https://*", "https://a/b", true}, {"https://*", "http://a", false}, {"https://*", "https://", true},
      {"a/**", "a/", true},           {"a/**", "a", false},         {"a/**", "ab/", false},
      {"*.png", "x.png", true},       {"*.png", "x.pngx", false},   {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},       {"a*b*c", "acb", false},      {"ab*ba", "aba", false},
  };
  // The match covers the whole text, so "*.png" refuses "x.pngx" although a part of it would fit.
  for (const Case& c : cases) EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " / " << c.text;
}
