/*
 * Compares the embedded front end with the build directory on disk, then tries the lookup and its
 * index on small tables made here. A key is hashed with the index's seed to a slot, the slot gives
 * the position of an entry, and the entry's Brotli data is unpacked into the file's bytes. Since
 * slots hold positions, an index has to be built from the keys in the same order as the entries.
 */
#include "lib/asset_index.hpp"
#include "lib/frontend_assets.hpp"
#include "support/temp_dir.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <set>

namespace fs = std::filesystem;
using pelmar::AssetEntry;
using pelmar::AssetSource;
using pelmar::FrontendAssets;

namespace {

const fs::path kDist = PELMAR_WEB_DIST_DIR;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A SHA-256 digest has 32 bytes, which become 44 base64 characters with padding. EVP_EncodeBlock
// also writes a closing NUL, which its return value does not count, so 45 of the 64 bytes are
// used.
std::string base64_sha256(std::span<const std::uint8_t> data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char out[64] = {};
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::vector<unsigned char> compress(std::string_view data) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  // Holds the capacity going in and the number of bytes written coming out.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    out.data()));
  // Without this cut the unused end of the buffer would follow the stream, and lookup refuses an
  // entry with bytes after its stream.
  out.resize(size);
  return out;
}

// The main script is the module script that index.html names.
std::string main_script_key(const FrontendAssets& assets) {
  auto page = assets.lookup("/index.html");
  std::string html(page->begin(), page->end());
  std::size_t at = html.find("<script type=\"module\"");
  EXPECT_NE(at, std::string::npos);
  // The search goes on from the script tag, so a src attribute earlier in the page is passed over.
  at = html.find("src=\"", at);
  EXPECT_NE(at, std::string::npos);
  // Steps over the five characters of src=" to the first character of the path.
  at += 5;
  // The path is used as an asset key as it stands, so the page has to name the script with its
  // leading slash.
  return html.substr(at, html.find('"', at) - at);
}

// "index-", eight characters of content hash, then the extension.
bool hashed_name(std::string_view key, std::string_view ext) {
  constexpr std::string_view prefix = "/assets/index-";
  // The exact length ensures that eight characters lie between prefix and extension. For ".js" it
  // is 14 + 8 + 3 = 25.
  if (!key.starts_with(prefix) || key.size() != prefix.size() + 8 + ext.size() || !key.ends_with(ext)) {
    return false;
  }
  return std::ranges::all_of(key.substr(prefix.size(), 8), [](char c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

}  // namespace

TEST(EmbeddedAssets, EveryKeyRoundTripsToTheBuiltFile) {
  FrontendAssets assets(pelmar::embedded_asset_source());
  std::set<std::string> built;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    // Keys start with a slash and use forward slashes, so the relative path is put in that form on
    // every platform.
    if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), kDist).generic_string());
  }
  std::set<std::string> keys;
  for (const AssetEntry& entry : assets.entries()) {
    keys.insert(std::string(entry.key));
    auto data = assets.lookup(entry.key);
    ASSERT_TRUE(data) << entry.key;
    // The leading slash is dropped because joining a path that starts with one would discard kDist
    // and read from the file system's root.
    EXPECT_EQ(*data, bytes_of(pelmar::testing::read_file(kDist / std::string(entry.key).substr(1))))
        << entry.key;
  }
  // Comparing whole sets catches a built file that was not embedded as well as an embedded key
  // with no file behind it.
  EXPECT_EQ(keys, built);
  EXPECT_EQ(keys.size(), 12u);
  for (const char* key : {"/index.html", "/pelmaravatar.png", "/pelmar.png", "/pelmar_ava.png",
                          "/pelmaravatar-1.png", "/pelmaravatar-3.png", "/pelmaravatar-4.png"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
  }
}

TEST(EmbeddedAssets, BuildNamesTheScriptsAndStyleSheetByContentHash) {
  FrontendAssets assets(pelmar::embedded_asset_source());
  int js = 0, css = 0, under_assets = 0;
  for (const AssetEntry& entry : assets.entries()) {
    std::string key(entry.key);
    if (!key.starts_with("/assets/")) continue;
    ++under_assets;
    // Names ending in neither .js nor .css fail here, which is why the count below can treat
    // whatever is not a script as a style sheet.
    EXPECT_TRUE(hashed_name(key, ".js") || hashed_name(key, ".css")) << key;
    (key.ends_with(".js") ? js : css) += 1;
  }
  EXPECT_EQ(under_assets, 3);
  EXPECT_EQ(js, 2);
  EXPECT_EQ(css, 1);
}

TEST(EmbeddedAssets, TheTwoSharedImagesAreStoredOnce) {
  FrontendAssets assets(pelmar::embedded_asset_source());
  const AssetEntry* a = nullptr;
  const AssetEntry* b = nullptr;
  // Collects the addresses of the compressed data, not its contents, so entries that share one
  // blob count once.
  std::set<const unsigned char*> blobs;
  for (const AssetEntry& entry : assets.entries()) {
    blobs.insert(entry.compressed.data());
    if (entry.key == "/pelmar.png") a = &entry;
    if (entry.key == "/pelmaravatar.png") b = &entry;
  }
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->compressed.data(), b->compressed.data());
  EXPECT_EQ(a->compressed.size(), b->compressed.size());
  // Twelve keys with one shared pair leave eleven separate blobs.
  EXPECT_EQ(blobs.size(), 11u);
  EXPECT_EQ(assets.lookup("/pelmar.png"), assets.lookup("/pelmaravatar.png"));
}

TEST(EmbeddedAssets, LookupMatchesExactKeysOnly) {
  FrontendAssets assets(pelmar::embedded_asset_source());
  auto page = assets.lookup("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(std::string(page->begin(), page->end()).find("<div id=\"root\">"), std::string::npos);
  // Each of these is close to a real key, which shows that lookup does not add a slash, fold case,
  // trim spaces or supply a directory's index page. The last has the form of a hashed script name
  // but is not a key.
  for (const char* key : {"index.html", "/assets/", "/", "", "/INDEX.HTML", "/index.html ",
                          "//index.html", "/index.htm", "/index.html/", "/missing.png",
                          "/assets/index-00000000.js"}) {
    EXPECT_FALSE(assets.lookup(key)) << '"' << key << '"';
  }
  // The length is given because "/index.html" has 11 characters and the twelfth is the NUL, which
  // a constructor without a length would drop.
  std::string with_nul("/index.html\0", 12);
  EXPECT_FALSE(assets.lookup(with_nul));
}

TEST(EmbeddedAssets, ScriptHashesAreSha256OfTheScriptsMainFirst) {
  FrontendAssets assets(pelmar::embedded_asset_source());
  auto hashes = assets.script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  for (const auto& h : hashes) {
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
    EXPECT_TRUE(h.ends_with("'")) << h;
  }
  std::string main_key = main_script_key(assets);
  std::string chunk_key;
  for (const AssetEntry& e : assets.entries()) {
    // The build has two scripts, so the one that the page does not name is the chunk.
    if (e.key.ends_with(".js") && e.key != main_key) chunk_key = std::string(e.key);
  }
  ASSERT_FALSE(chunk_key.empty());
  // The hash is taken over the unpacked bytes that lookup returns, not over the stored Brotli
  // data.
  EXPECT_EQ(hashes[0], "'sha256-" + base64_sha256(*assets.lookup(main_key)) + "'");
  EXPECT_EQ(hashes[1], "'sha256-" + base64_sha256(*assets.lookup(chunk_key)) + "'");
  // The main script is what loads the chunk on demand.
  auto main = assets.lookup(main_key);
  // Dropping the 8 characters of "/assets/" leaves the bare file name, so the search does not
  // depend on how the script writes the directory.
  EXPECT_NE(std::string(main->begin(), main->end()).find(chunk_key.substr(8)), std::string::npos);
  // No page has inline scripts, so every page gets the global list.
  EXPECT_EQ(assets.script_hashes("/other.html"), hashes);
}

// A test-only table: one good entry, one corrupted, one truncated.
TEST(FrontendAssetsLookup, UndecodableDataGivesNothing) {
  const std::string text(10000, 'x');
  auto good = compress(text);
  auto corrupt = good;
  // XOR with a value other than zero changes every byte it touches. The first byte is left as it
  // was.
  for (std::size_t i = 1; i < corrupt.size(); ++i) corrupt[i] ^= 0x5a;
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> trailing = good;
  // The stream itself is whole here, so the refusal comes only from the extra byte after its end.
  trailing.push_back(0);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff};

  std::vector<std::string_view> keys = {"/good", "/corrupt", "/truncated", "/trailing", "/garbage"};
  AssetEntry entries[] = {{keys[0], good}, {keys[1], corrupt}, {keys[2], truncated},
                          {keys[3], trailing}, {keys[4], garbage}};
  auto index = pelmar::build_asset_index(keys);
  ASSERT_TRUE(index);
  FrontendAssets assets(AssetSource{entries, index->seed, index->slots, {}, {}});

  EXPECT_EQ(assets.lookup("/good"), bytes_of(text));
  // Starts at 1 because position 0 is the good entry.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_FALSE(assets.lookup(keys[i])) << keys[i];
  // The source was given an empty hash list, and lookup working for a key does not create a hash
  // for it.
  EXPECT_TRUE(assets.script_hashes("/good").empty());
}

TEST(FrontendAssetsLookup, LargeFilesStreamThroughTheWorkBuffers) {
  std::string text;
  // Gives "0,7919,15838," and so on, with few repeats close together, so that the text stays large
  // when compressed. The largest product, 199999 * 7919, is about 1.58 billion and still fits a
  // 32-bit int.
  for (int i = 0; i < 200000; ++i) text += std::to_string(i * 7919 % 104729) + ",";
  auto blob = compress(text);
  // A blob of 12288 bytes or less would say little about streaming, so the test stops if the text
  // compresses too well.
  ASSERT_GT(blob.size(), 3 * 4096u);
  std::vector<std::string_view> keys = {"/big.txt"};
  AssetEntry entries[] = {{keys[0], blob}};
  auto index = pelmar::build_asset_index(keys);
  FrontendAssets assets(AssetSource{entries, index->seed, index->slots, {}, {}});
  EXPECT_EQ(assets.lookup("/big.txt"), bytes_of(text));
}

TEST(AssetIndex, GivesEveryKeyItsOwnSlot) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("/f" + std::to_string(i));
  std::vector<std::string_view> keys(names.begin(), names.end());
  auto index = pelmar::build_asset_index(keys);
  ASSERT_TRUE(index);
  const std::size_t size = index->slots.size();
  // A power of two has one bit set, so for example 64 & 63 is 0. The mask below relies on this to
  // turn a hash into a slot number.
  EXPECT_EQ(size & (size - 1), 0u);
  std::set<std::size_t> slots;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t slot = pelmar::asset_key_hash(index->seed, keys[i]) & (size - 1);
    // Slots hold the position plus one, so the first key is stored as 1 and no key is stored as 0.
    EXPECT_EQ(index->slots[slot], i + 1);
    slots.insert(slot);
  }
  // Two keys in one slot would leave fewer than 40 members in the set.
  EXPECT_EQ(slots.size(), keys.size());
}
