/*
 * Serves front-end files from a constant table: a key is hashed to one index slot, the slot names
 * an entry, and the entry's Brotli data is decoded afresh on each lookup. The class holds only
 * views, so the data behind its AssetSource must outlive it. It also collects a page's script
 * hashes and compares two tables by content.
 */
#include "lib/frontend_assets.hpp"

#include "lib/asset_index.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace pelmar {

namespace {

constexpr std::size_t kWorkBuffer = 4096;

// Ties the C decoder to a unique_ptr, so that every early return below frees it.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Only a starting guess; the output grows past it when the data expands.
  out.reserve(compressed.size());
  std::array<std::uint8_t, kWorkBuffer> in_buf;
  std::array<std::uint8_t, kWorkBuffer> out_buf;
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();

  for (;;) {
    // Refills only when the decoder has used up the buffer, as next_in still points into it until
    // then. An input of 5000 bytes arrives as 4096 and then 904.
    if (avail_in == 0 && consumed < compressed.size()) {
      avail_in = std::min(kWorkBuffer, compressed.size() - consumed);
      std::memcpy(in_buf.data(), compressed.data() + consumed, avail_in);
      consumed += avail_in;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    // The decoder has moved next_out past the bytes it wrote, so only those are appended.
    out.insert(out.end(), out_buf.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the blob is not what the build stored.
        if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      // The next round offers an empty output buffer again and keeps the unread input.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

// One probe and no search, so the index must give each key a slot of its own. The mask needs a
// slot count that is a power of two: with 8 slots a hash of 29 picks slot 5.
const AssetEntry* FrontendAssets::find(std::string_view key) const {
  const auto& slots = source_.index_slots;
  if (slots.empty()) return nullptr;
  std::uint32_t slot = slots[asset_key_hash(source_.index_seed, key) & (slots.size() - 1)];
  // Slots hold the entry number plus one, with 0 for an empty slot: a 3 means entries[2].
  if (slot == 0 || slot > source_.entries.size()) return nullptr;
  const AssetEntry& candidate = source_.entries[slot - 1];
  // A key that isn't in the table can still hash to a used slot, so the whole key is compared.
  if (candidate.key.size() != key.size()) return nullptr;
  if (std::memcmp(candidate.key.data(), key.data(), key.size()) != 0) return nullptr;
  return &candidate;
}

std::optional<std::vector<std::uint8_t>> FrontendAssets::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->compressed);
}

std::vector<std::string> FrontendAssets::script_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes(source_.global_script_hashes.begin(),
                                  source_.global_script_hashes.end());
  // The first matching page ends the search; an unknown page gets the global hashes alone.
  for (const auto& page : source_.page_script_hashes) {
    if (page.page == page_key) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

bool operator==(const FrontendAssets& a, const FrontendAssets& b) {
  const AssetSource& x = a.source_;
  const AssetSource& y = b.source_;
  // Spans have no equality of their own, so the bytes they view are compared, not their addresses.
  auto same_entry = [](const AssetEntry& p, const AssetEntry& q) {
    return p.key == q.key && std::ranges::equal(p.compressed, q.compressed);
  };
  auto same_page = [](const PageScriptHashes& p, const PageScriptHashes& q) {
    return p.page == q.page && std::ranges::equal(p.hashes, q.hashes);
  };
  return std::ranges::equal(x.entries, y.entries, same_entry) && x.index_seed == y.index_seed &&
         std::ranges::equal(x.index_slots, y.index_slots) &&
         std::ranges::equal(x.global_script_hashes, y.global_script_hashes) &&
         std::ranges::equal(x.page_script_hashes, y.page_script_hashes, same_page);
}

}  // namespace pelmar
