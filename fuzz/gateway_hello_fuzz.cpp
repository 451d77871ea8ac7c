// The texts of the handshake and the agent chat: the connect request the program writes, the
// hello it reads (what the log says of it, the redacted copy, a retryable refusal) and a
// chat-completion answer. Input: a JSON text; its first three lines are also the request's id,
// token and locale.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "fuzz_contract.hpp"
#include "gateway/agent_chat.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/gateway_hello.hpp"

using namespace pelmar;
using nlohmann::json;

namespace {

// Member names that carry secrets in the gateway's hello, written out apart from the product's
// rule: every one of them must come out redacted.
bool reference_secret_name(std::string name) {
  // Lower case first, so "authToken" matches "token". The parameter is unsigned char because
  // tolower is undefined for negative values.
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Matches anywhere in the name, so "monkey" counts as well, through "key".
  for (const char* word : {"token", "scope", "url", "password", "secret", "key"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// Walks the original and its copy in step. Where the copy holds "[redacted]" in place of an array
// or object, neither branch below applies and the walk ends there.
void require_redacted(const json& original, const json& copy) {
  fuzz::require(original.type() == copy.type() || copy == "[redacted]", "redaction keeps the shape");
  if (copy.is_string())
    fuzz::require(copy.get_ref<const std::string&>().find("://") == std::string::npos, "no URL is left");
  if (original.is_array() && copy.is_array()) {
    fuzz::require(original.size() == copy.size(), "redaction keeps every element");
    for (std::size_t i = 0; i < original.size(); ++i) require_redacted(original[i], copy[i]);
  }
  if (original.is_object() && copy.is_object()) {
    fuzz::require(original.size() == copy.size(), "redaction keeps every member");
    for (auto it = original.begin(); it != original.end(); ++it) {
      // Has to come before the indexing below: copy is const, and operator[] on a const object is
      // undefined for a missing name.
      fuzz::require(copy.contains(it.key()), "redaction keeps every name");
      if (reference_secret_name(it.key())) {
        // The whole value is replaced whatever its type, so there is nothing below it to walk.
        fuzz::require(copy[it.key()] == "[redacted]", "a secret-bearing member is redacted");
      } else {
        require_redacted(*it, copy[it.key()]);
      }
    }
  }
}

// Gives the line at a zero-based index without its line break, or an empty string when there are
// too few lines. In "a\nb", index 1 moves start from 0 to 2 and gives "b"; index 2 finds no
// further break and gives nothing.
std::string line(std::string_view text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index && start != std::string_view::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos || start > text.size()) return {};
  // On the last line find returns npos; npos - start is still at least as long as the rest, and
  // substr cuts it to what is there.
  return std::string(text.substr(start, text.find('\n', start) - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  fuzz::never_throws([&] {
    const std::string id = line(text, 0), token = line(text, 1), locale = line(text, 2);
    const std::string request = gateway::connect_request_frame(id, token, locale);
    auto sent = parse_json_text(request);
    fuzz::require(sent.has_value(), "the connect request is JSON");
    // The request must be JSON for any bytes, but the values are compared only when all three are
    // UTF-8, since JSON text cannot carry other bytes unchanged.
    if (is_valid_utf8(id) && is_valid_utf8(token) && is_valid_utf8(locale)) {
      fuzz::require((*sent)["id"] == id && (*sent)["params"]["auth"]["token"] == token &&
                        (*sent)["params"]["locale"] == locale,
                    "the connect request carries the id, token and locale given");
    }

    auto reply = parse_json_text(text);
    // The same input is now read whole, as the gateway's answer; one that is not JSON skips the
    // hello checks.
    if (reply) {
      const auto summary = gateway::hello_summary(*reply);
      fuzz::require(is_valid_utf8(summary) && summary.starts_with("type ") &&
                        summary.find(", protocol ") != std::string::npos, "the hello's summary is a text");
      const json copy = gateway::redacted_for_log(*reply);
      require_redacted(*reply, copy);
      (void)copy.dump();
      if (auto later = gateway::retryable_refusal(*reply, "why")) {
        // Both bounds are included, so a pause of exactly 50 or 5000 ms passes.
        fuzz::require(later->pause.count() >= 50 && later->pause.count() <= 5000, "the pause is 50 to 5000 ms");
        fuzz::require(later->reason == "why", "the refusal keeps its reason");
        fuzz::require((*reply)["error"]["retryable"] == true, "only a refusal marked retryable is retried");
      }
    }

    // Takes the raw text and parses it on its own, apart from the reply parsed above.
    auto content = gateway::read_chat_reply(text);
    if (content) {
      // Must come first, as the next check dereferences reply.
      fuzz::require(reply.has_value(), "a chat reply is JSON");
      fuzz::require((*reply)["choices"][0]["message"]["content"] == *content, "the reply is the first choice's content");
    }
  });
  return 0;
}
