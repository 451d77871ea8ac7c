/*
 * Checks how machine_hash picks an id and device_name picks a name, with every system source
 * pointed at a fixture and the profile at a temporary home. machine_hash hashes the first usable
 * value among the DMI product id, the machine id and the D-Bus machine id. With none of them it
 * uses the device_id in the profile's device.json, making and storing a new one if needed. The
 * captured log shows which source answered, so the tests compare it along with the result.
 */
#include "shell/device_identity.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/log_capture.hpp"
#include "support/scoped_profile.hpp"
#include "support/temp_dir.hpp"

namespace pelmar {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedProfile;
using testing::TempDir;

bool is_uuid_v4(const std::string& text) {
  // In the shape `h` stands for a lower-case hex digit and `v` for the variant digit, one of 8, 9,
  // a or b. Other characters, the version digit 4 among them, must match exactly.
  static const std::string shape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (shape[i] == 'h' ? !hex : shape[i] == 'v' ? std::string("89ab").find(c) == std::string::npos : c != shape[i])
      return false;
  }
  return true;
}

class DeviceIdentity : public ::testing::Test {
 protected:
  // The order of these members matters: profile is built from home's path, so home has to be
  // declared first, and it also outlives profile.
  TempDir home, fixtures;
  ScopedProfile profile{home.path()};
  DeviceSources sources;

  void SetUp() override {
    // Every source points at a fixture that is missing until a test writes it.
    sources.product_uuid = fixtures / "product_uuid";
    sources.machine_id = fixtures / "machine-id";
    sources.dbus_machine_id = fixtures / "dbus-machine-id";
    sources.hostname_file = fixtures / "hostname";
    sources.hostname_command = {(fixtures / "hostname-cmd").string()};
  }
  std::filesystem::path device_json() const { return home.path() / ".pelmar" / "device.json"; }
  void put(const std::string& leaf, const std::string& text) { testing::write_file(fixtures / leaf, text); }
};

TEST(AppSpecificId, KeyedHashShapedAsUuid) {
  auto a = app_specific_id("4c4c4544004a3510804bb4c04f4a4d32");
  EXPECT_TRUE(is_uuid_v4(a)) << a;
  EXPECT_EQ(a, app_specific_id("4c4c4544004a3510804bb4c04f4a4d32"));
  // Only the last digit differs from the id above.
  EXPECT_NE(a, app_specific_id("4c4c4544004a3510804bb4c04f4a4d33"));
  // The raw machine id must not show through in the result. The input is fixed and so is its hash,
  // so this cannot fail by chance on some runs.
  EXPECT_EQ(a.find("4c4c4544"), std::string::npos);
}

TEST(NewUuid, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(DeviceIdentity, SourcesInOrder) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string expected_key;  // the machine id whose keyed hash is returned
    std::string log;
  };
  // The value is trimmed before hashing but keeps its case, and it need not be shaped like a UUID,
  // as the first case shows. Placeholders are matched as exact text, so the same digits grouped
  // differently are accepted. A source that is blank or not UTF-8 passes the choice on to the next
  // one.
  const std::vector<Case> cases = {
      {"dmi first", {{"product_uuid", " 4C4C4544-AAAA\n"}, {"machine-id", "m1\n"}}, "4C4C4544-AAAA",
       "machine_hash: using DMI product_uuid"},
      {"zero dmi skipped", {{"product_uuid", "00000000-0000-0000-0000-000000000000\n"}, {"machine-id", "m1\n"}}, "m1",
       "machine_hash: using /etc/machine-id"},
      {"placeholder dmi skipped",
       {{"product_uuid", "03000200-0400-0500-0006-000700080009\n"}, {"machine-id", "m1"}},
       "m1",
       "machine_hash: using /etc/machine-id"},
      {"other grouping accepted",
       {{"product_uuid", "0300020004000500-0006-000700080009"}, {"machine-id", "m1"}},
       "0300020004000500-0006-000700080009",
       "machine_hash: using DMI product_uuid"},
      {"blank machine-id falls to dbus", {{"machine-id", " \n"}, {"dbus-machine-id", "d1\n"}}, "d1",
       "machine_hash: using /var/lib/dbus/machine-id"},
      {"not utf8 counts as absent", {{"product_uuid", "\xff\xfe"}, {"dbus-machine-id", "d2"}}, "d2",
       "machine_hash: using /var/lib/dbus/machine-id"},
  };
  for (auto& c : cases) {
    // A file left by an earlier case could answer in place of the source under test. Removing one
    // that does not exist is no error.
    for (auto leaf : {"product_uuid", "machine-id", "dbus-machine-id"}) std::filesystem::remove(fixtures / leaf);
    for (auto& [leaf, text] : c.files) put(leaf, text);
    LogCapture capture;
    EXPECT_EQ(machine_hash(sources), app_specific_id(c.expected_key)) << c.name;
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.log}) << c.name;
  }
  // As long as a system source answers, no id is stored in the profile.
  EXPECT_FALSE(std::filesystem::exists(device_json()));
}

TEST_F(DeviceIdentity, FirstCallCreatesDeviceJsonThenReusesIt) {
  std::string id;
  {
    // This capture ends with the block, so the second call's log is compared on its own.
    LogCapture capture;
    id = machine_hash(sources);
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(read_file(device_json()), "{\n  \"device_id\": \"" + id + "\"\n}");
    auto info = capture.at(log::Level::Info);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].message, "machine_hash: persisted device_id to " + device_json().string());
    EXPECT_EQ(info[1].message, "machine_hash: generated new device_id: " + id);
  }
  LogCapture capture;
  EXPECT_EQ(machine_hash(sources), id);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"machine_hash: using pelmar device_id"});
}

TEST_F(DeviceIdentity, DamagedDeviceJsonTable) {
  struct Case {
    std::string content;
    bool keeps_x;
  };
  // When the root is an object, only device_id is replaced and the other keys survive. An array or
  // unparsable text is replaced as a whole.
  const Case cases[] = {
      {R"({"device_id": "", "x": 5})", true},
      {R"({"device_id": 12, "x": 5})", true},
      {R"({"x": 5})", true},
      {R"([1, 2])", false},
      {"not json", false},
  };
  std::filesystem::create_directories(device_json().parent_path());
  for (auto& c : cases) {
    testing::write_file(device_json(), c.content);
    auto id = machine_hash(sources);
    EXPECT_TRUE(is_uuid_v4(id)) << c.content;
    auto stored = json::parse(read_file(device_json()));
    EXPECT_EQ(stored["device_id"], id) << c.content;
    EXPECT_EQ(stored.contains("x"), c.keeps_x) << c.content;
    if (c.keeps_x) {
      EXPECT_EQ(stored["x"], 5);
    }
  }
}

TEST_F(DeviceIdentity, StoredIdIsReturnedVerbatim) {
  std::filesystem::create_directories(device_json().parent_path());
  testing::write_file(device_json(), R"({"device_id": "  spaced id "})");
  // Unlike the system ids, a stored id is neither trimmed nor hashed.
  EXPECT_EQ(machine_hash(sources), "  spaced id ");
}

TEST_F(DeviceIdentity, UnwritableDeviceJsonStillAnswers) {
  // A plain file stands where the folder belongs, so device.json can be neither read nor created.
  // The call logs one error and still returns an id, but nothing remembers it, so the next call
  // makes a different one.
  testing::write_file(home / ".pelmar", "in the way");
  LogCapture capture;
  auto first = machine_hash(sources);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_EQ(capture.at(log::Level::Error).size(), 1u);
  EXPECT_NE(machine_hash(sources), first);
}

TEST_F(DeviceIdentity, NameFromHostnameFileThenProgram) {
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> script;  // body of the hostname program; nullopt: missing
    std::string name;
    std::string log;
  };
  // The file wins over the program unless it is blank or missing, and both are trimmed. The byte
  // 0377 is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, where an id source with such
  // bytes is skipped. Output counts only if the program exits with 0, so `echo name; exit 1` gives
  // the fallback name.
  const Case cases[] = {
      {"  desk-01\n", "echo other", "desk-01", "device_name: from /etc/hostname = desk-01"},
      {"\n", "echo ' laptop '", "laptop", "device_name: from hostname cmd = laptop"},
      {std::nullopt, "printf 'h\\377st\\n'", "h\xEF\xBF\xBDst", "device_name: from hostname cmd = h\xEF\xBF\xBDst"},
      {std::nullopt, "echo name; exit 1", "Unknown Device", "device_name: unable to determine hostname"},
      {std::nullopt, "echo", "Unknown Device", "device_name: unable to determine hostname"},
      {std::nullopt, std::nullopt, "Unknown Device", "device_name: unable to determine hostname"},
  };
  for (auto& c : cases) {
    // Both fixtures are cleared first, so that a nullopt in the case really means a missing file.
    std::filesystem::remove(fixtures / "hostname");
    std::filesystem::remove(fixtures / "hostname-cmd");
    if (c.file) put("hostname", *c.file);
    if (c.script) testing::write_script(fixtures / "hostname-cmd", *c.script);
    LogCapture capture;
    EXPECT_EQ(device_name(sources), c.name);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.log});
  }
}

}  // namespace
}  // namespace pelmar
