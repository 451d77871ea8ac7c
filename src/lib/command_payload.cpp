// Reading a command's payload text: the parsed value and the members repeated in it.
#include <new>
#include <set>

#include "common/strict_json.hpp"
#include "lib/command_registry.hpp"

namespace pelmar {

using nlohmann::json;

namespace {

std::string pointer_segment(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Notes repeated members as the payload is read. Holders get an entry only when a repeated
// member is found inside them (or inside one of their children), each at most once.
class RepeatedMemberNotes final : public JsonReadObserver {
 public:
  explicit RepeatedMemberNotes(RepeatedMembers& out) : out_(out) {}

  void open(std::size_t, bool object) override {
    child_begins();
    open_.push_back({object, {}, {}, 0, kUnnoted});
  }
  Status key(std::size_t, const std::string& name) override {
    auto& frame = open_.back();
    frame.key = name;
    if (!frame.names.insert(name).second) out_.members.push_back({holder_of(open_.size() - 1), name});
    return {};
  }
  void scalar() override { child_begins(); }
  void close(std::size_t) override { open_.pop_back(); }

 private:
  static constexpr std::size_t kUnnoted = static_cast<std::size_t>(-1);
  struct Frame {
    bool object;
    std::set<std::string> names;
    std::string key;         // objects: the member being read
    std::size_t next_index;  // arrays: the index of the next element
    std::size_t holder;      // index in out_.holders, once noted
  };

  void child_begins() {
    if (!open_.empty() && !open_.back().object) ++open_.back().next_index;
  }
  // The holder entry of open_[at], noting it and its unnoted parents first.
  std::size_t holder_of(std::size_t at) {
    if (open_[at].holder != kUnnoted) return open_[at].holder;
    std::size_t parent = RepeatedMembers::kRoot;
    std::string segment;
    if (at == 0) {
      if (out_.holders.empty()) out_.holders.push_back({RepeatedMembers::kRoot, {}});
      return open_[at].holder = RepeatedMembers::kRoot;
    }
    parent = holder_of(at - 1);
    const Frame& up = open_[at - 1];
    segment = up.object ? up.key : std::to_string(up.next_index - 1);
    out_.holders.push_back({parent, std::move(segment)});
    return open_[at].holder = out_.holders.size() - 1;
  }

  RepeatedMembers& out_;
  std::vector<Frame> open_;
};

std::string holder_pointer(const RepeatedMembers& repeated, std::size_t holder) {
  std::vector<std::size_t> chain;
  for (std::size_t at = holder; at != RepeatedMembers::kRoot; at = repeated.holders[at].parent) chain.push_back(at);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += "/" + pointer_segment(repeated.holders[*it].segment);
  return out;
}

}  // namespace

std::vector<std::string> RepeatedMembers::names_inside(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& member : members) {
    const auto& holder = holders[member.holder];
    if (member.holder != kRoot && holder.parent == kRoot && holder.segment == key) out.push_back(member.name);
  }
  return out;
}

std::string RepeatedMembers::pointer_of(const Member& member) const {
  return holder_pointer(*this, member.holder) + "/" + pointer_segment(member.name);
}

std::vector<std::string> RepeatedMembers::pointers() const {
  std::vector<std::string> out;
  for (const auto& member : members) out.push_back(pointer_of(member));
  return out;
}

Result<CommandPayload> parse_command_payload(std::string_view text) {
  try {
    CommandPayload payload;
    RepeatedMemberNotes notes(payload.duplicate_keys);
    auto value = parse_json_text<json>(text, notes);
    if (!value) return fail(std::move(value).error());
    payload.value = std::move(*value);
    return payload;
  } catch (const std::bad_alloc&) {
    return fail("out of memory while reading the command's arguments");
  }
}

}  // namespace pelmar
