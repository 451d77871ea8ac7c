/*
 * Exercises the setting that can replace the built-in chat service address, first as plain
 * parsing, then as the address in force, and last through the permission table built from it. An
 * admissible setting takes over from the built-in address, and a refused one leaves the built-in
 * in force. The address in force then fixes which URLs the HTTP plugin may fetch. The process
 * environment is the state behind all but the parsing test, so each ScopedEnv stands before the
 * reads that depend on it.
 */
#include "lib/chat_base_url.hpp"

#include <gtest/gtest.h>

#include "lib/frontend_assets.hpp"
#include "lib/generated_context.hpp"
#include "lib/permissions.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using testing::ScopedEnv;

TEST(ChatBaseUrlSetting, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  // An address with a final slash is refused because paths such as "/api/auth/login" are appended
  // to it and would double the slash. Port 99999 is above 65535, the largest a TCP port can be.
  // The byte 0xff never occurs in UTF-8, and 0xc3 alone starts a two-byte sequence that has no
  // second byte, while 0xc3 0xa9 is complete and passes.
  const Case cases[] = {
      {"https://chat.example.org", true},
      {"https://chat.example.org:8443/base", true},
      {"http://127.0.0.1:4567", true},
      {"http://localhost:4567", true},
      {"http://[::1]:4567", true},
      {"http://127.1.2.3:4567", false},  // only the setting's three spellings of this machine
      {"http://chat.example.org", false},  // plain http only to a loopback host
      {"http://127.0.0.1.example.org", false},
      {"https://chat.example.org/", false},
      {"https://", false},
      {"https://:80", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:4567", false},
      {"http://127.0.0.1:99999", false},
      {"http://127.0.0.1:45x", false},
      {"https://chat.example.org/?q=1", false},
      {"https://user@chat.example.org", false},
      {"https://chat.example.org/a b", false},
      {"http://[::1", false},
      // Pattern characters would widen the page's fetch scope; bytes that are not UTF-8 have no
      // text form.
      {"https://*", false},
      {"https://*.example.org", false},
      {"https://chat.example.org/*", false},
      {"http://127.0.0.1:4567/{a}", false},
      {"http://[::1]:4567/[x]", false},
      {"http://[[::1]:4567", false},
      {"https://chat[1].example.org", false},
      {"https://chat.example.org/\xff", false},
      {"https://chat.example.org/\xc3", false},
      {"https://chat.example.org/caf\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_chat_base_url(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text << ": " << (parsed ? *parsed : parsed.error());
    if (parsed) {
      // An accepted address comes back byte for byte, with no normalising of case, port or
      // escapes.
      EXPECT_EQ(*parsed, c.text);
    }
  }
}

TEST(ChatBaseUrlSetting, ReplacesTheBuiltInOnlyWhenAdmissible) {
  {
    ScopedEnv env(kChatBaseUrlVariable, nullptr);
    auto setting = chat_base_url_setting();
    ASSERT_TRUE(setting);
    // Success with an empty optional means that nothing was set. This differs both from an address
    // and from an error, so callers have three outcomes to handle.
    EXPECT_EQ(*setting, std::nullopt);
    EXPECT_EQ(chat_base_url(), built_in_chat_base_url());
  }
  {
    ScopedEnv env(kChatBaseUrlVariable, "");
    EXPECT_EQ(chat_base_url(), built_in_chat_base_url());
  }
  {
    ScopedEnv env(kChatBaseUrlVariable, "http://chat.example.org");
    auto setting = chat_base_url_setting();
    ASSERT_FALSE(setting);
    // The message gives the variable, the reason in brackets and then the refused value.
    EXPECT_EQ(setting.error(), "PELMAR_CHAT_BASE_URL ignored (plain http only to a loopback host): http://chat.example.org");
    EXPECT_EQ(chat_base_url(), built_in_chat_base_url());
  }
  {
    // The refusal is a text: the start-up writes it to the log as a WARN line.
    ScopedEnv env(kChatBaseUrlVariable, "https://chat.example.org/\xff");
    auto setting = chat_base_url_setting();
    ASSERT_FALSE(setting);
    // The stray byte 0xff comes out as U+FFFD, which is ef bf bd in UTF-8, so the message is valid
    // text even though the value was not.
    EXPECT_EQ(setting.error(), "PELMAR_CHAT_BASE_URL ignored (not UTF-8 text): https://chat.example.org/\xef\xbf\xbd");
    EXPECT_EQ(chat_base_url(), built_in_chat_base_url());
  }
  {
    ScopedEnv env(kChatBaseUrlVariable, "https://*");
    auto setting = chat_base_url_setting();
    ASSERT_FALSE(setting);
    EXPECT_EQ(setting.error(), "PELMAR_CHAT_BASE_URL ignored (a pattern character): https://*");
  }
  ScopedEnv env(kChatBaseUrlVariable, "http://127.0.0.1:4567");
  auto setting = chat_base_url_setting();
  // Both layers are tested before the double dereference below: the outer one for an error, the
  // inner one for an absent setting.
  ASSERT_TRUE(setting && *setting);
  EXPECT_EQ(**setting, "http://127.0.0.1:4567");
  EXPECT_EQ(chat_base_url(), "http://127.0.0.1:4567");
}

// The HTTP plugin's scope follows the base URL in force.
TEST(ChatBaseUrlSetting, ThePermissionTableAdmitsTheServiceInForce) {
  // Set before the context is generated, so that the table is built from this address.
  ScopedEnv env(kChatBaseUrlVariable, "http://127.0.0.1:4567");
  auto context = generated_context(embedded_asset_source());
  ASSERT_TRUE(context) << context.error();
  auto check = [&](const std::string& url) {
    return check_scope(context->permissions, "plugin:http|fetch", url);
  };
  EXPECT_TRUE(check("http://127.0.0.1:4567/api/auth/login"));
  // The setting replaces the built-in address in the scope and is not added beside it.
  EXPECT_FALSE(check(std::string(built_in_chat_base_url()) + "/api/auth/login"));
  // Only the port differs, 4568 against 4567, so the port takes part in the match.
  EXPECT_FALSE(check("http://127.0.0.1:4568/api/auth/login"));
}

// A pattern in the setting never reaches the table: the built-in service is in force instead.
TEST(ChatBaseUrlSetting, APatternSettingAdmitsNoOtherAddress) {
  ScopedEnv env(kChatBaseUrlVariable, "https://*");
  auto context = generated_context(embedded_asset_source());
  ASSERT_TRUE(context) << context.error();
  auto check = [&](const std::string& url) { return check_scope(context->permissions, "plugin:http|fetch", url); };
  EXPECT_FALSE(check("https://elsewhere.example.org/steal"));
  EXPECT_TRUE(check(std::string(built_in_chat_base_url()) + "/api/auth/login"));
}

}  // namespace
}  // namespace pelmar
