#pragma once
// The web view that fills a window: it serves the page from the app's URI scheme, refuses
// navigation away from the app's origin, hands the page's requests to a handler and their
// answers back to the page, and runs scripts in the page. UI thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/bridge.hpp"
#include "platform/web_assets.hpp"

namespace pelmar::platform {

class Window;

struct WebViewOptions {
  std::string label;
  std::string url;  // the first page, an app URI
  AssetSource assets;
  // Where the web view keeps its storage and cache.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  bool developer_tools = false;
  // Run in the page's top frame before any of its own scripts, on every load; empty: none.
  std::string start_script;
  // Told the number of each new document as it commits (the one that Caller::document names);
  // what the old document held is then gone.
  std::function<void(std::uint64_t document)> on_document_committed;
};

// One request from the page: its message text, who sent it, and the resolver that answers it.
using PageMessageHandler = std::function<void(std::string_view message, const Caller& caller, const Resolver& resolver)>;

class WebView {
 public:
  WebView(Window& window, WebViewOptions options, PageMessageHandler on_message);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  const std::string& label() const;
  void evaluate(const std::string& script);
  std::string uri() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Name of the page's message handler: window.webkit.messageHandlers.<name>.postMessage(text),
// text as read_page_request reads it. The answer comes as a script (answer_script).
inline constexpr const char* kPageMessageHandler = "pelmar";

}  // namespace pelmar::platform
