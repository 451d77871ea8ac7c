/*
 * Tests the edits of the configuration document on JSON values in memory, without files or
 * network. A test builds a document, applies one change to it in place and compares the result, so
 * that lost or added members show up. The edits keep what belongs to others and replace their own
 * entries whole, and the cases pin down what happens where a value has an unexpected type. The
 * token generator is passed in as a function, which lets the provider tests expect a fixed value.
 */
#include "gateway_config/document_edits.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace pelmar::gateway_config;
using nlohmann::json;

TEST(ProviderCatalog, PresetsAndEmptyPreset) {
  const auto deepseek = provider_preset("deepseek");
  // The order counts as well as the number: the first model is the one a provider change makes
  // primary.
  ASSERT_EQ(deepseek.models.size(), 2u);
  EXPECT_EQ(deepseek.models[0]["id"], "deepseek-v4-pro");
  EXPECT_EQ(deepseek.models[1]["id"], "deepseek-v4-flash");
  EXPECT_TRUE(deepseek.base_url.ends_with("/v1"));
  EXPECT_TRUE(deepseek.base_url.starts_with("https://"));

  int anthropic_like = 0;
  for (auto id : {"qwen", "zhipu", "openai", "minimax", "deepseek", "moonshot", "anthropic"}) {
    const auto p = provider_preset(id);
    EXPECT_FALSE(p.models.empty()) << id;
    EXPECT_FALSE(p.base_url.ends_with("/")) << id;
    for (const auto& m : p.models) {
      EXPECT_TRUE(m["contextWindow"].is_number_integer());
      EXPECT_EQ(m["contextWindow"], 1000000);
      EXPECT_EQ(m["maxTokens"], 98304);
      // The six members are those in the minimax dump below, so an added or missing one is noticed
      // for all the presets in the loop.
      EXPECT_EQ(m.size(), 6u);
    }
    // Counts presets that differ from the usual form in either way. The total of one, with the
    // checks after it, shows that "anthropic" alone does so.
    if (p.auth_header || p.api == "anthropic-messages") ++anthropic_like;
  }
  EXPECT_EQ(anthropic_like, 1);
  const auto anthropic = provider_preset("anthropic");
  EXPECT_TRUE(anthropic.auth_header);
  EXPECT_EQ(anthropic.api, "anthropic-messages");
  EXPECT_EQ(anthropic.base_url, "https://api.anthropic.com");
  EXPECT_EQ(provider_preset("minimax").models[0].dump(),
            R"({"contextWindow":1000000,"id":"MiniMax-M3","input":["text","image"],"maxTokens":98304,"name":"MiniMax M3","reasoning":true})");

  // Ids are matched exactly, without folding case or trimming. An unknown id gives the same empty
  // preset as "custom" and is not an error.
  for (auto id : {"custom", "Qwen", "", " openai"}) {
    const auto p = provider_preset(id);
    EXPECT_EQ(p, (ProviderPreset{"openai-completions", "", false, json::array()})) << id;
  }
}

TEST(MaskApiKey, NeverShowsMoreThanAThird) {
  struct Case { std::string key; std::string masked; };
  std::string chinese;
  for (int i = 0; i < 12; ++i) chinese += "密";
  // Up to eight characters nothing of the key is shown. Nine allow three, split as two in front
  // and one behind; long keys stop at six and four. Lengths count characters and not bytes: twelve
  // Chinese characters allow four, although they take 36 bytes.
  for (const auto& c : {Case{"", "已配置"}, Case{"a", "已配置"}, Case{"12345678", "已配置"},
                        Case{"123456789", "12****9"}, Case{"sk-0123456789abcdefghijklmnopqrstu", "sk-012****rstu"},
                        Case{chinese, "密密****密密"}}) {
    EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
  }
  // Whatever the length, the shown characters stay within a third of the key.
  for (std::size_t n = 9; n < 80; ++n) {
    const std::string key(n, 'k');
    const auto masked = mask_api_key(key);
    // The 4 stands for the asterisks in the middle; what remains is what the mask reveals of the
    // key.
    EXPECT_LE(masked.size() - 4, n / 3) << n;
  }
}

TEST(GatewayToken, IsSimpleUuidV4) {
  // 12, 1, 3, 1 and 15 digits make 32. The fixed 4 is the UUID version and [89ab] its variant; the
  // dashes are left out.
  const std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  const auto a = new_gateway_token();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, new_gateway_token());
}

namespace {
// An empty address means the preset's own. A given one replaces just the address, and the preset's
// models and API stay.
AiProviderChange change_for(const std::string& provider, const std::string& key, std::string base_url = "") {
  auto preset = provider_preset(provider);
  if (base_url.empty()) base_url = preset.base_url;
  return {provider, key, base_url, preset};
}
// Passed as a function, not as a value, so the edit can ask for a token when the document has no
// usable one.
std::string fixed_token() { return "0123456789abcdef0123456789abcdef"; }
}  // namespace

TEST(AiProvider, FreshDocumentGetsProviderPrimaryModelAndGateway) {
  json doc = json::object();
  // The result is true when a new token was put into the document; the next test keeps its token
  // and gets false.
  EXPECT_TRUE(apply_ai_provider(doc, change_for("deepseek", "sk-1"), fixed_token));
  const json expected = {
      {"agents", {{"defaults", {{"model", {{"primary", "deepseek/deepseek-v4-pro"}}}}}}},
      {"gateway", {{"auth", {{"mode", "token"}, {"token", fixed_token()}}}, {"mode", "local"}}},
      {"models",
       {{"providers",
         {{"deepseek",
           {{"api", "openai-completions"},
            {"apiKey", "sk-1"},
            {"baseUrl", provider_preset("deepseek").base_url},
            {"models", provider_preset("deepseek").models}}}}}}}};
  EXPECT_EQ(doc, expected);
}

TEST(AiProvider, EditKeepsOthersClearsOtherKeysAndReplacesEntries) {
  json doc = json::parse(R"({
    "models": {"providers": {"deepseek": {"apiKey": "old", "extra": 1}, "openai": {"apiKey": "x", "stale": true}, "note": "text"}},
    "agents": {"defaults": {"model": {"primary": "a/b", "fallback": "c"}, "keep": 1}, "other": 2},
    "gateway": {"mode": "remote", "auth": {"mode": "password", "token": "keep-me", "x": 1}, "port": 1},
    "unrelated": {"deep": [1, 2.5]}
  })");
  EXPECT_FALSE(apply_ai_provider(doc, change_for("openai", "sk-new", "https://proxy.local/v1/"), fixed_token));
  // Switching provider blanks the keys of the others but keeps their entries and remaining
  // members. "note" is not an object, so there is nothing to blank and it stays.
  EXPECT_EQ(doc["models"]["providers"]["deepseek"], (json{{"apiKey", ""}, {"extra", 1}}));
  EXPECT_EQ(doc["models"]["providers"]["note"], "text");
  EXPECT_EQ(doc["models"]["providers"]["openai"]["baseUrl"], "https://proxy.local/v1/");
  // The chosen provider's entry is built anew and not merged, so members from the earlier one
  // disappear.
  EXPECT_FALSE(doc["models"]["providers"]["openai"].contains("stale"));
  // The model setting is replaced as a whole, so "fallback" goes with it, while its neighbour
  // "keep" stays.
  EXPECT_EQ(doc["agents"]["defaults"]["model"], (json{{"primary", "openai/gpt-5.5"}}));
  EXPECT_EQ(doc["agents"]["defaults"]["keep"], 1);
  EXPECT_EQ(doc["agents"]["other"], 2);
  // An existing gateway mode is respected; "local" is filled in for a fresh document. The auth
  // mode, in contrast, is changed from "password" to "token", with the existing token kept.
  EXPECT_EQ(doc["gateway"]["mode"], "remote");
  EXPECT_EQ(doc["gateway"]["auth"], (json{{"mode", "token"}, {"token", "keep-me"}, {"x", 1}}));
  EXPECT_EQ(doc["unrelated"], (json{{"deep", {1, 2.5}}}));
}

TEST(AiProvider, AnthropicAuthHeaderCustomProviderAndOddShapes) {
  json doc = json::object();
  apply_ai_provider(doc, change_for("anthropic", "k"), fixed_token);
  EXPECT_EQ(doc["models"]["providers"]["anthropic"]["authHeader"], true);

  // A custom provider without models offers nothing to make primary, so the earlier choice stays,
  // here even in its plain string form.
  json custom = {{"agents", {{"defaults", {{"model", "kept/as-is"}}}}}};
  apply_ai_provider(custom, change_for("custom", "k", "https://my.host/v1"), fixed_token);
  EXPECT_EQ(custom["models"]["providers"]["custom"]["models"], json::array());
  // The member is left out, not written as false.
  EXPECT_FALSE(custom["models"]["providers"]["custom"].contains("authHeader"));
  EXPECT_EQ(custom["agents"]["defaults"]["model"], "kept/as-is");

  // Null, a number and an empty string do not count as a token, so a new one is generated. The
  // steps are independent: text under "providers" stops the entry from being written, but the
  // token and the primary model are still set.
  for (const json token : {json(nullptr), json(5), json("")}) {
    json d = {{"gateway", {{"auth", {{"token", token}}}}}, {"models", {{"providers", "not an object"}}}};
    EXPECT_TRUE(apply_ai_provider(d, change_for("qwen", "k"), fixed_token));
    EXPECT_EQ(d["gateway"]["auth"]["token"], fixed_token());
    EXPECT_EQ(d["models"]["providers"], "not an object");  // no entry written there
    EXPECT_EQ(d["agents"]["defaults"]["model"]["primary"], "qwen/qwen3.8-max");
  }
}

TEST(AiProvider, ReadBackConfigAndHasProvider) {
  struct Case { const char* doc; json expected; bool has; };
  // The primary model may be an object or a plain string and is split at the first slash:
  // "openai/a/b" gives provider "openai" and model "a/b". An empty model part is accepted, but an
  // empty or missing provider part is not. A key of blanks counts as none.
  const Case cases[] = {
      {R"({"agents":{"defaults":{"model":{"primary":"openai/gpt-5.5"}}},"models":{"providers":{"openai":{"apiKey":"sk-abcdefghijklmnopqrstuvwxyz0123","baseUrl":"u"}}}})",
       {{"apiKeyMasked", "sk-abc****0123"}, {"baseUrl", "u"}, {"configured", true}, {"model", "gpt-5.5"}, {"provider", "openai"}},
       true},
      {R"({"agents":{"defaults":{"model":"openai/a/b"}},"models":{"providers":{"openai":{"apiKey":"k123456789"}}}})",
       {{"apiKeyMasked", "k1****9"}, {"baseUrl", ""}, {"configured", true}, {"model", "a/b"}, {"provider", "openai"}},
       true},
      {R"({"agents":{"defaults":{"model":"openai/"}},"models":{"providers":{"openai":{"apiKey":"k"}}}})",
       {{"apiKeyMasked", "已配置"}, {"baseUrl", ""}, {"configured", true}, {"model", ""}, {"provider", "openai"}},
       true},
      {R"({"agents":{"defaults":{"model":"/gpt"}},"models":{"providers":{"openai":{"apiKey":"k"}}}})", {{"configured", false}}, true},
      {R"({"agents":{"defaults":{"model":"gpt"}},"models":{"providers":{"openai":{"apiKey":"k"}}}})", {{"configured", false}}, true},
      {R"({"agents":{"defaults":{"model":{"primary":"openai/x"}}},"models":{"providers":{"openai":{"apiKey":"  "}}}})", {{"configured", false}}, false},
      {R"({"agents":{"defaults":{"model":{"primary":"openai/x"}}},"models":{"providers":{"openai":{"apiKey":""},"qwen":{"apiKey":"q"}}}})",
       {{"configured", false}}, true},
      {R"([1,2])", {{"configured", false}}, false},
  };
  for (const auto& c : cases) {
    const auto doc = json::parse(c.doc);
    EXPECT_EQ(ai_provider_config(&doc), c.expected) << c.doc;
    // This looks for a key on any provider, not just the primary one. With openai's key empty and
    // qwen's set, it is true although the configuration above reports false.
    EXPECT_EQ(has_ai_provider(&doc), c.has) << c.doc;
  }
  // A null pointer means that there is no document and gives the same answer as an unconfigured
  // one.
  EXPECT_EQ(ai_provider_config(nullptr), (json{{"configured", false}}));
  EXPECT_FALSE(has_ai_provider(nullptr));
}

TEST(WebSearch, ArgumentStatesAndActiveProvider) {
  struct Case {
    const char* name;
    const char* before;
    WebSearchChange change;
    std::string active;
    const char* after;
  };
  // An absent argument leaves the stored key alone, a blank one clears it, and another is trimmed
  // and stored, so " m " becomes "m". The active provider is then worked out from the stored keys,
  // minimax before tavily. With neither, the search is disabled and "provider" is removed, while
  // "keep" stays.
  const Case cases[] = {
      {"both absent recomputes from stored keys", R"({"plugins":{"entries":{"tavily":{"config":{"webSearch":{"apiKey":"t"}}}}}})", {},
       "tavily", R"({"plugins":{"entries":{"tavily":{"config":{"webSearch":{"apiKey":"t"}}}}},"tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})"},
      {"both given: minimax wins", "{}", {" m ", "t"}, "minimax",
       R"({"plugins":{"entries":{"minimax":{"config":{"webSearch":{"apiKey":"m","region":"cn"}}},"tavily":{"config":{"webSearch":{"apiKey":"t"}},"enabled":true}}},"tools":{"web":{"search":{"enabled":true,"provider":"minimax"}}}})"},
      {"minimax cleared while tavily stored", R"({"plugins":{"entries":{"minimax":{"enabled":false,"config":{"webSearch":{"apiKey":"m"}}},"tavily":{"x":1,"config":{"webSearch":{"apiKey":"t"}}}}}})",
       {"   ", std::nullopt}, "tavily",
       R"({"plugins":{"entries":{"minimax":{"config":{"webSearch":{"apiKey":"","region":"cn"}},"enabled":false},"tavily":{"config":{"webSearch":{"apiKey":"t"}},"x":1}}},"tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})"},
      {"both cleared", R"({"tools":{"web":{"search":{"provider":"minimax","keep":1}}}})", {"", ""}, "",
       R"({"plugins":{"entries":{"minimax":{"config":{"webSearch":{"apiKey":"","region":"cn"}}},"tavily":{"config":{"webSearch":{"apiKey":""}},"enabled":false}}},"tools":{"web":{"search":{"enabled":false,"keep":1}}}})"},
      {"non-objects replaced", R"({"tools":"x","plugins":{"entries":{"tavily":[1]}}})", {std::nullopt, "t"}, "tavily",
       R"({"plugins":{"entries":{"tavily":{"config":{"webSearch":{"apiKey":"t"}},"enabled":true}}},"tools":{"web":{"search":{"enabled":true,"provider":"tavily"}}}})"},
  };
  for (const auto& c : cases) {
    json doc = json::parse(c.before);
    EXPECT_EQ(apply_web_search(doc, c.change), c.active) << c.name;
    EXPECT_EQ(doc, json::parse(c.after)) << c.name << "\n" << doc.dump();
  }
  json array = json::array({1});
  // The answer names the provider the arguments would give, even though an array cannot hold the
  // settings and is left as it was.
  EXPECT_EQ(apply_web_search(array, {"k", std::nullopt}), "minimax");
  EXPECT_EQ(array, json::array({1}));

  EXPECT_EQ(web_search_argument_word(std::nullopt), "不动");
  // U+3000 is the ideographic space, so blankness covers more than ASCII whitespace.
  EXPECT_EQ(web_search_argument_word(" \u3000"), "清空");
  EXPECT_EQ(web_search_argument_word(" k "), "已填");
}

TEST(WebSearch, ConfigReport) {
  EXPECT_EQ(web_search_config(nullptr), (json{{"configured", false}}));
  const auto doc = json::parse(
      R"({"tools":{"web":{"search":{"enabled":false}}},"plugins":{"entries":{"minimax":{"config":{"webSearch":{"apiKey":" spaced-key-value "}}}}}})");
  // A stored key is reported even though the search is switched off and names no provider.
  EXPECT_EQ(web_search_config(&doc), (json{{"configured", true},
                                           {"minimaxKeyConfigured", true},
                                           {"minimaxKeyMasked", mask_api_key(" spaced-key-value ")},
                                           {"provider", ""},
                                           {"tavilyKeyConfigured", false},
                                           {"tavilyKeyMasked", ""}}));
  // Reading does not trim: the surrounding spaces come back, and the mask above is made from the
  // same untrimmed text.
  EXPECT_EQ(read_web_search_key(doc, "minimax"), " spaced-key-value ");
}

TEST(WecomAccountsInDocument, ChannelAndBindings) {
  // The bindings mix one entry for this channel with near misses: another spelling of the name,
  // another channel, a plain string and an object without "match".
  json doc = json::parse(R"({
    "channels": {"wecom": {"accounts": {"a1": {"name": "old", "extra": 1}, "gone": {"name": "g"}}, "other": true}, "slack": {}},
    "bindings": [
      {"agentId": "x", "match": {"channel": "wecom", "accountId": "a1"}},
      {"agentId": "y", "match": {"channel": "WeCom", "accountId": "a1"}},
      {"agentId": "z", "match": {"channel": "slack"}},
      "not an object",
      {"agentId": "w"}
    ]
  })");
  // The prefixes "openclaw/" and "openclaw-" are cut from the agent, with case respected, so
  // "Openclaw/keep" stays whole. "openclaw/" leaves an empty agent that still gets a binding,
  // while a5, with an empty agent from the start, gets none.
  const std::vector<WecomAccount> accounts = {
      {"a1", "n1", "b1", "s1", std::nullopt, "openclaw/main"},
      {"a2", "n2", "b2", "s2", "bot", "openclaw-helper"},
      {"a3", "n3", "b3", "s3", std::nullopt, "Openclaw/keep"},
      {"a4", "n4", "b4", "s4", std::nullopt, "openclaw/"},
      {"a5", "n5", "b5", "s5", std::nullopt, ""},
  };
  apply_wecom_accounts(doc, accounts);
  EXPECT_EQ(doc["channels"]["wecom"]["enabled"], true);
  EXPECT_EQ(doc["channels"]["wecom"]["connectionMode"], "websocket");
  EXPECT_EQ(doc["channels"]["wecom"]["other"], true);
  // A listed account is written anew, so "extra" is lost, whereas "gone", which is not in the
  // list, is left in the document.
  EXPECT_EQ(doc["channels"]["wecom"]["accounts"]["a1"], (json{{"botId", "b1"}, {"name", "n1"}, {"secret", "s1"}}));
  EXPECT_EQ(doc["channels"]["wecom"]["accounts"]["gone"], (json{{"name", "g"}}));
  EXPECT_EQ(doc["channels"]["slack"], json::object());
  // Bindings whose channel is exactly "wecom" are removed, here that of agent "x". The others keep
  // their order, and the new ones follow in the order of the accounts.
  const json expected_bindings = json::parse(R"([
    {"agentId": "y", "match": {"channel": "WeCom", "accountId": "a1"}},
    {"agentId": "z", "match": {"channel": "slack"}},
    "not an object",
    {"agentId": "w"},
    {"agentId": "main", "match": {"channel": "wecom", "accountId": "a1"}},
    {"agentId": "helper", "match": {"channel": "wecom", "accountId": "a2"}},
    {"agentId": "Openclaw/keep", "match": {"channel": "wecom", "accountId": "a3"}},
    {"agentId": "", "match": {"channel": "wecom", "accountId": "a4"}}
  ])");
  EXPECT_EQ(doc["bindings"], expected_bindings);

  json empty = json::object();
  apply_wecom_accounts(empty, {});
  // Without accounts the channel is still written, but with "enabled" false.
  EXPECT_EQ(empty, json::parse(R"({"bindings":[],"channels":{"wecom":{"accounts":{},"connectionMode":"websocket","enabled":false}}})"));

  json text_channel = json::parse(R"({"channels":{"wecom":"text"},"bindings":{"a":1}})");
  apply_wecom_accounts(text_channel, {accounts[0]});
  // Text in place of the channel object is left alone, and no account is written there.
  EXPECT_EQ(text_channel["channels"]["wecom"], "text");
  EXPECT_EQ(text_channel["bindings"].size(), 1u);
}
