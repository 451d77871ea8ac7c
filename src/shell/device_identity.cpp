/*
 * Derives an identifier and a display name for the machine by trying sources in turn and stopping
 * at the first usable one. A system id passes through read_source and app_specific_id, while a
 * device_id found in device.json or newly made is returned as it is. Hashed and random ids both
 * get their shape from uuid_text. Nothing is kept in memory between calls, so a repeated answer
 * rests on the source files and on device.json.
 */
#include "shell/device_identity.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/file_io.hpp"
#include "common/log.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "platform/child_process.hpp"
#include "shell/app_data.hpp"
#include "shell/atomic_write.hpp"

namespace pelmar {
namespace {

// This program's application id: the message of the keyed hash of the machine id.
constexpr std::array<unsigned char, 16> kAppId = {0x5b, 0x1e, 0x93, 0x0c, 0x7a, 0x44, 0x4f, 0xd2,
                                                  0x8e, 0x61, 0x2b, 0xf7, 0x3d, 0x90, 0xa5, 0x18};

std::string uuid_text(std::array<unsigned char, 16> bytes) {
  // With both bytes at 0xFF, byte 6 becomes 0x4F and byte 8 becomes 0xBF; the other 122 of the 128
  // bits stay as the caller gave them.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
    // hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
  return out;
}

// A source file's trimmed text; missing, unreadable, not UTF-8 or blank counts as absent.
std::optional<std::string> read_source(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto trimmed = trim_unicode_space(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A missing file and a malformed one give the same empty answer, so machine_hash handles both by
// building a new document.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto value = parse_json_text(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::string app_specific_id(std::string_view machine_id) {
  // The buffer has room for the largest digest OpenSSL makes; SHA-256 fills 32 bytes, of which the
  // first 16 become the UUID.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), machine_id.data(), static_cast<int>(machine_id.size()), kAppId.data(), kAppId.size(),
       digest.data(), &size);
  std::array<unsigned char, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return uuid_text(bytes);
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  size_t done = 0;
  while (done < bytes.size()) {
    // getrandom may deliver fewer bytes than asked, so each round requests only the rest: after 10
    // of 16, the next call asks for 6 at offset 10.
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom blocks until the pool is ready and fails only on bad arguments.
      break;
    }
    done += static_cast<size_t>(n);
  }
  return uuid_text(bytes);
}

std::string machine_hash() { return machine_hash(DeviceSources{}); }

std::string machine_hash(const DeviceSources& sources) {
  // Either of these two texts counts as no source, since machines that report the same value would
  // otherwise get the same hash.
  if (auto uuid = read_source(sources.product_uuid);
      uuid && *uuid != "00000000-0000-0000-0000-000000000000" && *uuid != "03000200-0400-0500-0006-000700080009") {
    log::info(log::kGateway, "machine_hash: using DMI product_uuid");
    return app_specific_id(*uuid);
  }
  if (auto id = read_source(sources.machine_id)) {
    log::info(log::kGateway, "machine_hash: using /etc/machine-id");
    return app_specific_id(*id);
  }
  if (auto id = read_source(sources.dbus_machine_id)) {
    log::info(log::kGateway, "machine_hash: using /var/lib/dbus/machine-id");
    return app_specific_id(*id);
  }

  auto dir = app_data_dir();
  auto path = dir / "device.json";
  if (auto doc = read_json(path); doc && doc->is_object()) {
    auto it = doc->find("device_id");
    // The type test must precede get_ref, which throws when the member is not a string.
    if (it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      log::info(log::kGateway, "machine_hash: using pelmar device_id");
      return it->get<std::string>();
    }
  }

  auto id = new_uuid_v4();
  (void)create_private_dirs(dir);
  // The document is loaded again so that its other members survive the write; anything but an
  // object is replaced by an empty one.
  auto doc = read_json(path);
  if (!doc || !doc->is_object()) doc = nlohmann::json::object();
  (*doc)["device_id"] = id;
  // The id is returned whether or not this write succeeds.
  if (atomic_write_json(path, *doc)) log::info(log::kGateway, "machine_hash: persisted device_id to {}", path.string());
  log::info(log::kGateway, "machine_hash: generated new device_id: {}", id);
  return id;
}

std::string device_name() { return device_name(DeviceSources{}); }

std::string device_name(const DeviceSources& sources) {
  if (auto name = read_source(sources.hostname_file)) {
    log::info(log::kGateway, "device_name: from /etc/hostname = {}", *name);
    return *name;
  }
  platform::ChildOptions run;
  run.argv = sources.hostname_command;
  run.stdin_data = "";
  if (auto result = platform::run_child(run); result && result->success()) {
    // Bytes that are not UTF-8 are converted here, whereas read_source rejects a file that
    // contains them.
    auto text = utf8_lossy(result->stdout_bytes);
    auto name = trim_unicode_space(text);
    if (!name.empty()) {
      log::info(log::kGateway, "device_name: from hostname cmd = {}", name);
      return std::string(name);
    }
  }
  log::warn(log::kGateway, "device_name: unable to determine hostname");
  return "Unknown Device";
}

}  // namespace pelmar
