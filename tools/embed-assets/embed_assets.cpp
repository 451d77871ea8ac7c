// Build-time generator: turns the front end's build output into a C++ source file holding
// every file Brotli-compressed (identical files stored once), a perfect-hash index over the
// keys and the SHA-256 hashes of the scripts.
//   embed_assets <dist dir> <output .cpp>
#include "lib/asset_index.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  // A window no larger than the file keeps the decoder's ring buffer small at every lookup.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < data.size()) ++window;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                             &size, out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// A content-security-policy source expression: 'sha256-<base64 of the digest>'.
std::string script_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr)) {
    throw std::runtime_error("sha256 failed");
  }
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

// A C++ string literal that survives any byte.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct Script {
  std::string src;      // external script's key, or empty for an inline one
  std::string content;  // inline script's text
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of attribute `name` (lower case) in a tag's attribute text, if present.
std::optional<std::string> attribute(const std::string& attrs, std::string_view name) {
  const std::string low = lower(attrs);
  std::size_t i = 0;
  auto space = [&](std::size_t at) { return at < low.size() && std::isspace(static_cast<unsigned char>(low[at])); };
  while (i < low.size()) {
    while (space(i)) ++i;
    std::size_t start = i;
    while (i < low.size() && !space(i) && low[i] != '=') ++i;
    std::string attr = low.substr(start, i - start);
    while (space(i)) ++i;
    if (i >= low.size() || low[i] != '=') {
      if (attr == name) return std::string();
      continue;
    }
    ++i;
    while (space(i)) ++i;
    std::string value;
    if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
      char quote = low[i++];
      std::size_t close = low.find(quote, i);
      if (close == std::string::npos) close = low.size();
      value = attrs.substr(i, close - i);
      i = close + 1;
    } else {
      start = i;
      while (i < low.size() && !space(i)) ++i;
      value = attrs.substr(start, i - start);
    }
    if (attr == name) return value;
  }
  return std::nullopt;
}

// Scripts of a page in document order: external ones by src, inline ones by their text.
std::vector<Script> page_scripts(const std::string& html) {
  std::vector<Script> scripts;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) close = low.size();
    std::string attrs = html.substr(pos + 7, tag_end - pos - 7);
    if (auto src = attribute(attrs, "src")) {
      scripts.push_back({*src, {}});
    } else if (close > tag_end + 1) {
      scripts.push_back({{}, html.substr(tag_end + 1, close - tag_end - 1)});
    }
    pos = close;
  }
  return scripts;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist dir> <output .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];

  std::map<std::string, std::string> files;  // key -> bytes, keys in byte order
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    files.emplace(key, read_all(e.path()));
  }
  auto index_html = files.find("/index.html");
  if (index_html == files.end()) throw std::runtime_error("no index.html in " + dist.string());

  // Global hashes: the page's own scripts in document order (the main script first),
  // then every other script of the build (the chunks) in key order.
  std::vector<std::string> global_hashes;
  std::vector<std::string> hashed_keys;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& [key, bytes] : files) {
    if (!key.ends_with(".html")) continue;
    for (const Script& s : page_scripts(bytes)) {
      if (!s.src.empty()) {
        if (key != "/index.html") continue;
        auto f = files.find(s.src);
        if (f == files.end()) throw std::runtime_error("page script not in the build: " + s.src);
        if (std::ranges::find(hashed_keys, s.src) != hashed_keys.end()) continue;
        hashed_keys.push_back(s.src);
        global_hashes.push_back(script_hash(f->second));
      } else {
        page_hashes[key].push_back(script_hash(s.content));
      }
    }
  }
  if (hashed_keys.empty()) throw std::runtime_error("index.html names no script");
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js") && std::ranges::find(hashed_keys, key) == hashed_keys.end()) {
      hashed_keys.push_back(key);
      global_hashes.push_back(script_hash(bytes));
    }
  }

  // Identical files share one stored blob.
  std::map<std::string, std::size_t> blob_of_content;
  std::vector<std::string> blobs;
  std::vector<std::size_t> entry_blob;
  std::vector<std::string_view> keys;
  for (const auto& [key, bytes] : files) {
    auto [it, fresh] = blob_of_content.emplace(bytes, blobs.size());
    if (fresh) blobs.push_back(compress(bytes));
    entry_blob.push_back(it->second);
    keys.push_back(key);
  }
  auto index = pelmar::build_asset_index(keys);
  if (!index) throw std::runtime_error("no perfect hash found for the asset keys");

  std::ostringstream o;
  o << "// Generated by embed_assets from the front end's build. Do not edit.\n"
    << "#include \"lib/frontend_assets.hpp\"\n\n"
    << "namespace pelmar {\nnamespace {\n\n";
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    o << "constexpr unsigned char kBlob" << b << "[] = {";
    for (std::size_t i = 0; i < blobs[b].size(); ++i) {
      if (i % 24 == 0) o << "\n ";
      o << ' ' << static_cast<unsigned>(static_cast<unsigned char>(blobs[b][i])) << ',';
    }
    o << "\n};\n";
  }
  o << "\nconstexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    o << "  {std::string_view(" << literal(keys[i]) << ", " << keys[i].size() << "), {kBlob"
      << entry_blob[i] << ", sizeof kBlob" << entry_blob[i] << "}},\n";
  }
  o << "};\n\nconstexpr std::uint32_t kSlots[] = {";
  for (std::size_t i = 0; i < index->slots.size(); ++i) o << (i ? ", " : "") << index->slots[i];
  o << "};\n\nconstexpr std::string_view kGlobalHashes[] = {\n";
  for (const auto& h : global_hashes) o << "  " << literal(h) << ",\n";
  o << "};\n\n";
  std::size_t p = 0;
  for (const auto& [page, hashes] : page_hashes) {
    o << "constexpr std::string_view kPageHashes" << p++ << "[] = {\n";
    for (const auto& h : hashes) o << "  " << literal(h) << ",\n";
    o << "};\n";
  }
  if (!page_hashes.empty()) {
    o << "constexpr PageScriptHashes kPages[] = {\n";
    p = 0;
    for (const auto& [page, hashes] : page_hashes) {
      o << "  {" << literal(page) << ", kPageHashes" << p++ << "},\n";
    }
    o << "};\n";
  }
  o << "\nconstexpr AssetSource kSource{kEntries, " << index->seed << "ULL, kSlots, kGlobalHashes, "
    << (page_hashes.empty() ? "{}" : "kPages") << "};\n\n"
    << "}  // namespace\n\n"
    << "const AssetSource& embedded_asset_source() { return kSource; }\n\n"
    << "}  // namespace pelmar\n";

  // Written beside, then renamed, so an interrupted run never leaves half a file.
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << o.str();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, output);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets: " << e.what() << "\n";
  return 1;
}
