// The logger's target filter: directives read from text, and the check every line passes.
#include <algorithm>
#include <optional>
#include <string>

#include "common/log.hpp"

namespace pelmar::log {
namespace {

// The index returned equals the matching Level value, trace 0 up to error 4, so the names must
// stay in the order of the enum. "off" gives 5, which is above every level and lets nothing pass.
std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i < 6; ++i)
    if (lower == names[i]) return i;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// After the shared prefix the target must end or go on with "::", so "pelmar_lib" covers
// "pelmar_lib::gateway" but not "pelmar_library".
bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

Filter Filter::build(std::optional<std::string_view> directives, const std::function<void(std::string_view)>& notice) {
  Filter f;
  // Keeps one entry per target: a repeated target overwrites the earlier level, so the last
  // directive wins.
  auto set = [&](std::string target, int level) {
    for (auto& d : f.directives_)
      if (d.target == target) {
        d.min_level = level;
        return;
      }
    f.directives_.push_back({std::move(target), level});
  };
  if (directives) {
    std::string_view rest = *directives;
    while (true) {
      auto comma = rest.find(',');
      auto item = trim_ascii(rest.substr(0, comma));
      if (!item.empty()) {
        // Only the first '=' splits the item. In "a=b=info" the level text is "b=info", which does
        // not parse, so the item is skipped with a notice.
        auto eq = item.find('=');
        bool ok = true;
        if (eq == std::string_view::npos) {
          // Level names are tried first, so a bare "debug" is read as a level and not as a target.
          if (auto level = parse_level(item))
            f.default_min_ = *level;
          else if (valid_target(item))
            set(std::string(item), static_cast<int>(Level::Trace));
          else
            ok = false;
        } else {
          auto target = trim_ascii(item.substr(0, eq));
          auto level = parse_level(trim_ascii(item.substr(eq + 1)));
          if (level && valid_target(target))
            set(std::string(target), *level);
          else
            ok = false;
        }
        if (!ok && notice) notice("ignoring log directive that does not parse: '" + std::string(item) + "'");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // These two settings come last and replace what the text said for the same key. A longer target
  // such as pelmar_lib::gateway=debug has its own entry and stays in force.
  f.default_min_ = static_cast<int>(Level::Warn);
  set(std::string(kLib), static_cast<int>(Level::Info));
  // enabled() stops at the first entry that covers the target, so longest first makes the most
  // specific one decide. Two different targets of equal length cannot both cover one name, so
  // their order does not matter.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  int min = default_min_;
  for (auto& d : directives_)
    if (covers(d.target, target)) {
      min = d.min_level;
      break;
    }
  return static_cast<int>(level) >= min;
}

}  // namespace pelmar::log
