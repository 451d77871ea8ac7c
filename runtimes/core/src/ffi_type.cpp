/*
 * Turns value kinds and errors into the text that messages show. A type is its tag name, followed
 * in parentheses by a quoted name or a nested type where the tag has one; an error is a prefix
 * chosen by its kind, then its own text.
 */
#include "ffi_type.hpp"

#include <cstdio>

#include "error.hpp"

namespace quorrel::core {

const char* tag_name(Tag tag) {
  // Indexed by the numeric value of Tag, so the order must follow the enum: UInt8 is 0 and Void is
  // 19.
  static constexpr const char* kNames[kTagCount] = {
      "UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64", "Float32", "Float64",
      "Handle", "RustBuffer", "ForeignBytes", "RustCallStatus", "Callback", "Struct", "Reference",
      "MutReference", "VoidPointer", "Void"};
  auto i = static_cast<unsigned>(tag);
  return i < kTagCount ? kNames[i] : "Unknown";
}

namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string display(const FfiType& type) {
  std::string out = tag_name(type.tag);
  switch (type.tag) {
    case Tag::Callback:
    case Tag::Struct:
      out += '(';
      append_quoted(out, type.name);
      out += ')';
      break;
    case Tag::Reference:
    case Tag::MutReference:
      out += '(';
      // Nested references recurse, and a reference without an inner type reads as Reference(Void).
      out += type.inner ? display(*type.inner) : std::string("Void");
      out += ')';
      break;
    default: break;
  }
  return out;
}

std::string CoreError::display() const {
  switch (kind) {
    case Kind::LibraryOpenFailed: return "library open failed: " + text;
    case Kind::SymbolNotFound: return "symbol not found: " + text;
    case Kind::UnknownFunction: return "unknown function: " + text;
    case Kind::UnknownCallback: return "unknown callback: " + text;
    case Kind::UnknownStruct: return "unknown struct: " + text;
    case Kind::UnsupportedType: return "unsupported type: " + text;
    case Kind::Unloading: return "module is unloading or unloaded";
    case Kind::Message: return text;
  }
  return text;
}

}  // namespace quorrel::core
