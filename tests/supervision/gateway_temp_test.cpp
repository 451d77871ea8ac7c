// The compile cache keeps what starts read and drops what none read since the previous trim.
#include "gateway/gateway_temp.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "support/temp_dir.hpp"

using namespace pelmar;
using namespace pelmar::gateway;
using namespace pelmar::testing;
namespace fs = std::filesystem;

namespace {

TEST(CompileCache, DropsWhatNoStartReadSinceTheLastTrim) {
  TempDir dir;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
  if (info.f_flag & ST_NOATIME) GTEST_SKIP() << "the temporary folder keeps no access times";
  const fs::path cache = dir / "node-compile-cache" / "openclaw" / "v1";
  fs::create_directories(cache);
  write_file(cache / "gateway-module", "g");
  write_file(cache / "plugin-copy-1", "p1");
  fs::create_directories(dir / "node-compile-cache" / "old-version");

  trim_compile_cache(dir / "node-compile-cache");  // a start: both were just written
  EXPECT_TRUE(fs::exists(cache / "gateway-module"));
  EXPECT_TRUE(fs::exists(cache / "plugin-copy-1"));
  EXPECT_FALSE(fs::exists(dir / "node-compile-cache" / "old-version")) << "empty folders go";

  EXPECT_EQ(read_file(cache / "gateway-module"), "g");  // the next start reads its own modules
  write_file(cache / "plugin-copy-2", "p2");            // and compiles its new plugin copy

  trim_compile_cache(dir / "node-compile-cache");
  EXPECT_TRUE(fs::exists(cache / "gateway-module"));
  EXPECT_FALSE(fs::exists(cache / "plugin-copy-1"));
  EXPECT_TRUE(fs::exists(cache / "plugin-copy-2"));

  // A start killed before it got to the cache read nothing and wrote nothing: that says nothing
  // of what the next start reads, so the cache stays whole.
  trim_compile_cache(dir / "node-compile-cache");
  EXPECT_TRUE(fs::exists(cache / "gateway-module")) << "emptied after a start that never read it";
  EXPECT_TRUE(fs::exists(cache / "plugin-copy-2"));

  EXPECT_EQ(read_file(cache / "gateway-module"), "g");  // the next whole start
  trim_compile_cache(dir / "node-compile-cache");
  EXPECT_TRUE(fs::exists(cache / "gateway-module"));
  EXPECT_FALSE(fs::exists(cache / "plugin-copy-2")) << "unread by a start that read the cache";
  trim_compile_cache(dir / "nowhere");  // no cache yet: nothing to do
}

}  // namespace
