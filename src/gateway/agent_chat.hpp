#pragma once
// One message to one gateway agent over the gateway's chat-completion endpoint.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace pelmar::gateway {

struct AgentChatOptions {
  std::string url = "http://127.0.0.1:18789/v1/chat/completions";
  // An agent may think for a long time; the bound only keeps a dead gateway from holding a task for ever.
  std::chrono::milliseconds time_limit{std::chrono::minutes(30)};
};

// The first choice's content of a chat-completion answer; the reader refuses repeated named
// members, non-text content in any choice and trailing data.
Result<std::string> read_chat_reply(std::string_view body);

// The agent's reply text, or one of the error texts the front end knows.
Result<std::string> chat_with_agent(const std::string& agent_id, const std::string& message,
                                    const AgentChatOptions& options = {});

}  // namespace pelmar::gateway
