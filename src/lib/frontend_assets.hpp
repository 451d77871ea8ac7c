#pragma once
// The web front end, carried in the program as Brotli-compressed constant data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

struct AssetEntry {
  std::string_view key;                        // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> compressed;   // may be shared by several keys
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// A description of a constant asset table: what the build generates, or a test's own table.
struct AssetSource {
  std::span<const AssetEntry> entries;          // table order
  std::uint64_t index_seed = 0;
  std::span<const std::uint32_t> index_slots;   // see asset_index.hpp
  std::span<const std::string_view> global_script_hashes;  // main script first, then the chunk
  std::span<const PageScriptHashes> page_script_hashes;    // inline scripts per page
};

class FrontendAssets {
 public:
  explicit FrontendAssets(AssetSource source) : source_(source) {}

  // The file's uncompressed bytes, or nothing when no key matches exactly or the data does not decode.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  // Every entry with its stored (compressed) bytes, in table order.
  std::span<const AssetEntry> entries() const { return source_.entries; }
  // The global script hashes, then those of the page's inline scripts.
  std::vector<std::string> script_hashes(std::string_view page_key) const;
  void setup() const {}

  const AssetSource& source() const { return source_; }

  // Same keys with the same stored bytes and the same hashes.
  friend bool operator==(const FrontendAssets& a, const FrontendAssets& b);

 private:
  const AssetEntry* find(std::string_view key) const;

  AssetSource source_;
};

// Decodes Brotli data through 4096-byte work buffers; nothing on a decode error or truncated data.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> compressed);

// The table the build generated from the web/ front end.
const AssetSource& embedded_asset_source();

}  // namespace pelmar
