#pragma once
// Who this machine is: a stable device identifier and a display name.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

// Where the identity comes from; tests point these at fixtures.
struct DeviceSources {
  std::filesystem::path product_uuid = "/sys/class/dmi/id/product_uuid";
  std::filesystem::path machine_id = "/etc/machine-id";
  std::filesystem::path dbus_machine_id = "/var/lib/dbus/machine-id";
  std::filesystem::path hostname_file = "/etc/hostname";
  std::vector<std::string> hostname_command = {"hostname"};
};

// The device identifier, from the first source that yields one: the DMI product UUID, then
// /etc/machine-id, then /var/lib/dbus/machine-id (each turned into an application-specific keyed
// hash, so the raw machine id never leaves the machine), then the device_id of
// <app data>/device.json, else a new random UUID stored there. Never fails; nothing is cached.
// Serves the command get_machine_hash.
std::string machine_hash();
std::string machine_hash(const DeviceSources& sources);

// The machine's name from /etc/hostname, else the "hostname" program, else "Unknown Device".
// Serves the command get_device_name.
std::string device_name();
std::string device_name(const DeviceSources& sources);

// HMAC-SHA256 of this program's fixed application id, keyed with `machine_id`, shaped as a
// lower-case UUID version 4 (36 characters). The same machine id always gives the same text.
std::string app_specific_id(std::string_view machine_id);

// A random UUID version 4 in lower-case 8-4-4-4-12 form, from the system's random source.
std::string new_uuid_v4();

}  // namespace pelmar
