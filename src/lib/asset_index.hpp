#pragma once
// Perfect-hash index over the embedded front end's keys. Shared by the build-time
// generator (which searches a seed without collisions) and the run-time lookup.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelmar {

constexpr std::uint64_t asset_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return h;
}

struct AssetIndex {
  std::uint64_t seed = 0;
  // Slot -> entry number + 1; 0 marks an empty slot. The size is a power of two.
  std::vector<std::uint32_t> slots;
};

// Finds a seed under which every key gets a slot of its own.
inline std::optional<AssetIndex> build_asset_index(std::span<const std::string_view> keys) {
  std::size_t size = 8;
  while (size < keys.size() * 2) size *= 2;
  for (int grow = 0; grow < 8; ++grow, size *= 2) {
    for (std::uint64_t seed = 0; seed < 1000; ++seed) {
      std::vector<std::uint32_t> slots(size, 0);
      bool clash = false;
      for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
        auto& slot = slots[asset_key_hash(seed, keys[i]) & (size - 1)];
        if (slot != 0) clash = true;
        slot = static_cast<std::uint32_t>(i + 1);
      }
      if (!clash) return AssetIndex{seed, std::move(slots)};
    }
  }
  return std::nullopt;
}

}  // namespace pelmar
