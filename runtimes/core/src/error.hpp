#pragma once
// The one error type of the core; every refusal is returned as a value.
#include <expected>
#include <string>

namespace quorrel::core {

struct CoreError {
  enum class Kind {
    LibraryOpenFailed, SymbolNotFound, UnknownFunction, UnknownCallback, UnknownStruct,
    UnsupportedType, Unloading, Message,
  };
  Kind kind = Kind::Message;
  std::string text;

  static CoreError library_open_failed(std::string t) { return {Kind::LibraryOpenFailed, std::move(t)}; }
  static CoreError symbol_not_found(std::string t) { return {Kind::SymbolNotFound, std::move(t)}; }
  static CoreError unknown_function(std::string t) { return {Kind::UnknownFunction, std::move(t)}; }
  static CoreError unknown_callback(std::string t) { return {Kind::UnknownCallback, std::move(t)}; }
  static CoreError unknown_struct(std::string t) { return {Kind::UnknownStruct, std::move(t)}; }
  static CoreError unsupported_type(std::string t) { return {Kind::UnsupportedType, std::move(t)}; }
  static CoreError unloading() { return {Kind::Unloading, {}}; }
  static CoreError message(std::string t) { return {Kind::Message, std::move(t)}; }

  // The text JavaScript sees: a fixed prefix per kind, then the text.
  std::string display() const;
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

}  // namespace quorrel::core
