// quorrel's native core on its own: layouts, type mapping, binding, calls through libffi and
// the unload protocol, against the test library built beside this suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "call.hpp"
#include "lifecycle.hpp"
#include "module.hpp"
#include "slot.hpp"
#include "test_module.hpp"

using namespace quorrel::core;
using quorrel_test::bind;

namespace {

FfiType S(const char* name) { return FfiType(Tag::Struct, name); }

void add_fn(ModuleSpec& spec, const std::string& name, std::vector<FfiType> args, FfiType ret, bool status = false) {
  spec.functions[name] = FunctionSpec{std::move(args), std::move(ret), status};
}

// Gives success and failure the same form, a string, so a test can compare either with one
// expectation. No unload hook is passed.
std::string bind_error(ModuleSpec spec) {
  auto state = bind_module(QUORREL_TESTLIB, std::move(spec), nullptr, 0);
  return state ? std::string("bound") : state.error().display();
}

template <class T>
void put(PreparedCall& call, std::size_t i, T value) {
  auto slot = arg_slot(call, i);
  // The size check comes before the copy, so a value of the wrong width cannot overrun its slot.
  // This is why callers spell out types such as std::uint32_t{10}. A failed assertion leaves put
  // but not the test that called it.
  ASSERT_TRUE(slot.has_value());
  ASSERT_EQ(slot->size(), sizeof(T));
  std::memcpy(slot->data(), &value, sizeof(T));
}

// Direct calls into the test library for its counters.
struct TestLib {
  ModuleRef state;
  TestLib() {
    auto spec = quorrel_test::test_library_spec();
    for (const char* n : {"qt_calls", "qt_live_buffers", "qt_bad_frees"}) add_fn(spec, n, {}, Tag::Int64);
    add_fn(spec, "qt_unblock", {Tag::Int32}, Tag::Void);
    add_fn(spec, "qt_blocked", {}, Tag::Int32);
    add_fn(spec, "qt_pair", {Tag::UInt32}, Tag::UInt64);
    state = bind(std::move(spec));
  }
  std::int64_t i64(const char* name) {
    auto r = call_function(*state, *prepare_call(*state, name));
    // A refused call gives -1, which the counter checks in these tests do not accept as a count.
    return r ? r->i64 : -1;
  }
  void unblock(std::int32_t v) {
    auto call = *prepare_call(*state, "qt_unblock");
    put(call, 0, v);
    (void)call_function(*state, std::move(call));
  }
  std::int32_t blocked() { return call_function(*state, *prepare_call(*state, "qt_blocked"))->i32; }
  std::uint64_t pair(std::uint32_t i) {
    auto call = *prepare_call(*state, "qt_pair");
    put(call, 0, i);
    return call_function(*state, std::move(call))->u64;
  }
};

}  // namespace

// Each slot starts at the next multiple of its own alignment and the status pointer, if present,
// comes last. The expected slots are written as offset and size.
TEST(QuorrelSlots, LayoutTable) {
  struct Case {
    const char* what;
    std::vector<FfiType> args;
    bool status;
    std::vector<Slot> slots;
    std::optional<Slot> status_slot;
    std::uint64_t total;
  };
  std::vector<Case> cases;
  // The UInt8 ends at 1, the UInt64 moves up to 8 and the Int16 sits at 16. The total is 18: it is
  // not rounded up to the alignment of the largest slot.
  cases.push_back({"u8 u64 i16", {Tag::UInt8, Tag::UInt64, Tag::Int16}, false, {{0, 1}, {8, 8}, {16, 2}}, {}, 18});
  // The same arguments end at 18, so the 8-byte status pointer moves up to 24 and the block ends
  // at 32.
  cases.push_back({"u8 u64 i16 + status", {Tag::UInt8, Tag::UInt64, Tag::Int16}, true, {{0, 1}, {8, 8}, {16, 2}}, Slot{24, 8}, 32});
  cases.push_back({"buffer", {Tag::RustBuffer}, false, {{0, 24}}, {}, 24});
  cases.push_back({"buffer + status", {Tag::RustBuffer}, true, {{0, 24}}, Slot{24, 8}, 32});
  cases.push_back({"nothing", {}, false, {}, {}, 0});
  cases.push_back({"status only", {}, true, {}, Slot{0, 8}, 8});
  // A Void argument still gets a slot, so indexes keep matching the argument list, but the slot is
  // empty and the next UInt8 starts at the same offset 1.
  cases.push_back({"void arg", {Tag::UInt8, Tag::Void, Tag::UInt8}, false, {{0, 1}, {1, 0}, {1, 1}}, {}, 2});
  // References, callbacks, plain pointers and a RustCallStatus argument take 8 bytes each. The
  // Int8 at 40 ends at 41, so the Float64 after it moves up to 48.
  cases.push_back({"pointers and floats",
                   {Tag::Float32, FfiType(Tag::Reference, S("X")), FfiType(Tag::Callback, "cb"), Tag::VoidPointer,
                    Tag::RustCallStatus, Tag::Int8, Tag::Float64, Tag::Handle},
                   false, {{0, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 1}, {48, 8}, {56, 8}}, {}, 64});
  for (const auto& c : cases) {
    auto layout = slot_layout(c.args, c.status);
    ASSERT_TRUE(layout.has_value()) << c.what;
    EXPECT_EQ(layout->slots, c.slots) << c.what;
    EXPECT_EQ(layout->status, c.status_slot) << c.what;
    EXPECT_EQ(layout->total_size, c.total) << c.what;
  }
}

TEST(QuorrelSlots, RefusedSlotsAndTypes) {
  StructMap structs{{"Point", {{"x", Tag::Int32}}}};
  TypeOwner owner;
  // Slots and libffi types are separate mappings with separate limits: Point has no argument slot
  // here, while ffi_type_of below accepts it.
  EXPECT_EQ(slot_size_align(S("Point")).error().display(),
            "unsupported type: Struct(\"Point\") is not allowed as an arg slot (structs go through a pointer arg)");
  EXPECT_EQ(slot_layout({Tag::UInt8, Tag::ForeignBytes}, false).error().display(),
            "unsupported type: ForeignBytes is not allowed as an arg slot (structs go through a pointer arg)");
  EXPECT_TRUE(ffi_type_of(S("Point"), structs, owner).has_value());
  EXPECT_EQ(ffi_type_of(Tag::ForeignBytes, structs, owner).error().display(),
            "unsupported type: ForeignBytes has no CIF representation; it is not used in UniFFI function signatures");
  EXPECT_EQ(ffi_type_of(S("Missing"), structs, owner).error().display(), "unknown struct: Missing");
  // The struct behind a reference is not looked up, so a missing name goes unnoticed here and the
  // result is a plain pointer type.
  auto ref = ffi_type_of(FfiType(Tag::Reference, S("Missing")), structs, owner);
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(*ref, &ffi_type_pointer);
  EXPECT_EQ(display(FfiType(Tag::MutReference, Tag::UInt8)), "MutReference(UInt8)");
  EXPECT_EQ(display(FfiType(Tag::Reference, S("VTable"))), "Reference(Struct(\"VTable\"))");
  // Names are shown escaped: the quote, the backslash and the line break inside this name each
  // come out as two characters.
  EXPECT_EQ(display(FfiType(Tag::Callback, "a\"b\\c\n")), "Callback(\"a\\\"b\\\\c\\n\")");
}

TEST(QuorrelSlots, StructLayoutsMatchTheCompiler) {
  TestLib lib;
  StructMap structs;
  structs["Record"] = {{"tag", Tag::UInt8}, {"first", Tag::RustBuffer}, {"count", Tag::Int32},
                       {"second", Tag::RustBuffer}, {"flags", Tag::UInt16}};
  structs["Outer"] = {{"head", Tag::Int8}, {"record", S("Record")}, {"tail", Tag::Float64},
                      {"status", Tag::RustCallStatus}, {"callback", FfiType(Tag::Callback, "cb")}};
  structs["Small"] = {{"a", Tag::UInt8}, {"b", Tag::RustBuffer}, {"c", Tag::Int32}};
  auto small = compute_struct_layout("Small", structs);
  ASSERT_TRUE(small.has_value());
  // The UInt8 ends at 1, so the buffer starts at 8 and ends at 32, where the Int32 follows. That
  // ends at 36, and the total is rounded up to 40 because the buffer needs 8-byte alignment.
  EXPECT_EQ(small->fields, (std::vector<Slot>{{0, 1}, {8, 24}, {32, 4}}));
  EXPECT_EQ(small->total_size, 40u);

  auto spec = quorrel_test::test_library_spec();
  add_fn(spec, "qt_layout", {Tag::UInt32, Tag::UInt32}, Tag::UInt64);
  auto state = bind(std::move(spec));
  // Asks the library itself for an offset, so the expected numbers come from the compiler that
  // built it and not from a table kept in this test.
  auto c_layout = [&](std::uint32_t which, std::uint32_t field) {
    auto call = *prepare_call(*state, "qt_layout");
    put(call, 0, which);
    put(call, 1, field);
    return call_function(*state, std::move(call))->u64;
  };
  // The position in this list is the number passed to the library, so the order must agree with
  // the numbering used by qt_layout.
  const char* names[] = {"Record", "Outer"};
  for (std::uint32_t which = 0; which < 2; ++which) {
    auto layout = compute_struct_layout(names[which], structs);
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->fields.size(), 5u);
    for (std::uint32_t f = 0; f < 5; ++f) EXPECT_EQ(layout->fields[f].offset, c_layout(which, f)) << names[which] << f;
    // Field number 99 asks the library for the size of the whole struct, which also covers the
    // padding at its end.
    EXPECT_EQ(layout->total_size, c_layout(which, 99)) << names[which];
  }
}

TEST(QuorrelSlots, DescriptionsWithoutALayoutAreRefused) {
  StructMap structs;
  structs["Empty"] = {};
  structs["Self"] = {{"a", Tag::UInt8}, {"again", S("Self")}};
  // Neither A nor B names itself, but each contains the other, so the cycle shows up only when the
  // nested structs are followed.
  structs["A"] = {{"b", S("B")}};
  structs["B"] = {{"a", S("A")}};
  // The fault lies one level down, and the error names the inner struct Empty and not HoldsEmpty.
  structs["HoldsEmpty"] = {{"x", Tag::UInt8}, {"e", S("Empty")}};
  struct Case { const char* name; const char* error; };
  for (auto c : {Case{"Empty", "unsupported type: Struct(\"Empty\") has no fields"},
                 Case{"Self", "unsupported type: Struct(\"Self\") contains itself by value"},
                 Case{"A", "unsupported type: Struct(\"A\") contains itself by value"},
                 Case{"HoldsEmpty", "unsupported type: Struct(\"Empty\") has no fields"}}) {
    auto layout = compute_struct_layout(c.name, structs);
    ASSERT_FALSE(layout.has_value()) << c.name;
    EXPECT_EQ(layout.error().display(), c.error);
  }
  auto spec = quorrel_test::test_library_spec();
  spec.structs = structs;
  // The broken structs alone are enough to refuse the library, as this test adds no function that
  // uses them. Several are broken at once, so the check does not settle which one is reported.
  EXPECT_NE(bind_error(std::move(spec)), "bound");
}

// Structs nested by value: up to the bound they lay out; deeper chains (20000 levels would
// overflow the stack) and descriptions that fan out into too many fields are refused.
TEST(QuorrelSlots, NestingAndSizeBounds) {
  // Builds S0, which holds S1, which holds S2, and so on. Each level also has a one-byte field,
  // and the last level has nothing else, so a chain of depth n is n bytes long with no padding.
  auto chain = [](int depth) {
    StructMap structs;
    for (int i = 0; i < depth; ++i) {
      std::vector<StructField> fields{{"x", Tag::UInt8}};
      if (i + 1 < depth) fields.push_back({"next", S(("S" + std::to_string(i + 1)).c_str())});
      structs["S" + std::to_string(i)] = std::move(fields);
    }
    return structs;
  };
  const int bound = static_cast<int>(kMaxStructNesting);
  auto at_bound = compute_struct_layout("S0", chain(bound));
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error().display();
  EXPECT_EQ(at_bound->total_size, static_cast<std::uint64_t>(bound));  // one byte per level
  const std::string too_deep = "unsupported type: Struct(\"S0\") nests structs by value deeper than " +
                               std::to_string(kMaxStructNesting) + " levels";
  // One level past the bound is the first depth to be refused. The chain of 20000 checks that the
  // refusal comes before the recursion gets that deep.
  for (int depth : {bound + 1, 20000}) {
    auto layout = compute_struct_layout("S0", chain(depth));
    ASSERT_FALSE(layout.has_value()) << depth;
    EXPECT_EQ(layout.error().display(), too_deep) << depth;
  }
  auto deep = quorrel_test::test_library_spec();
  deep.structs = chain(20000);
  // Any struct near the top of the chain is too deep when measured from itself, so the pattern
  // leaves open which one is reported first.
  EXPECT_THAT(bind_error(std::move(deep)), ::testing::MatchesRegex(
                  "unsupported type: Struct\\(\"S[0-9]+\"\\) nests structs by value deeper than [0-9]+ levels"));
  auto deep_arg = quorrel_test::test_library_spec();
  deep_arg.structs = chain(20000);
  add_fn(deep_arg, "qt_void", {S("S0")}, Tag::Void);
  // Here a function takes S0 by value, and the error is expected to name exactly that argument.
  EXPECT_EQ(bind_error(std::move(deep_arg)), too_deep);

  // Each level holds the next one twice: 40 levels would be 2^40 fields.
  StructMap wide;
  for (int i = 0; i < 40; ++i) {
    std::string next = "W" + std::to_string(i + 1);
    wide["W" + std::to_string(i)] = {{"a", S(next.c_str())}, {"b", S(next.c_str())}};
  }
  wide["W40"] = {{"x", Tag::UInt8}};
  auto layout = compute_struct_layout("W0", wide);
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().display(), "unsupported type: Struct(\"W0\") holds more than " +
                                          std::to_string(kMaxStructFields) + " fields by value");
  // W30 is ten levels above W40, so the doubling gives 1024 one-byte leaves. With an alignment of
  // 1 they pack without gaps into 1024 bytes.
  auto fits = compute_struct_layout("W30", wide);  // 2^10 fields
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->total_size, 1024u);
}

// The field bound holds for the whole description: a struct just inside the per-struct bound,
// used by value many times, is refused once all its uses together pass the budget.
TEST(QuorrelSlots, DescriptionFieldBudget) {
  // W0 holds W1 twice, ... W13 holds W14 twice; 49150 fields at every depth together.
  StructMap wide;
  // The 14 doubling levels hold 2 + 4 + ... + 16384 = 32766 fields, and each of the 16384 copies
  // of W14 adds its field x. Together that makes 49150.
  for (int i = 0; i < 14; ++i) {
    std::string next = "W" + std::to_string(i + 1);
    wide["W" + std::to_string(i)] = {{"a", S(next.c_str())}, {"b", S(next.c_str())}};
  }
  wide["W14"] = {{"x", Tag::UInt8}};
  ASSERT_TRUE(compute_struct_layout("W0", wide).has_value());
  auto spec_with_uses = [&](int uses) {
    auto spec = quorrel_test::test_library_spec();
    spec.structs = wide;
    // Each callback takes W0 by value once, so the fields grow by 49150 with each use: 98300 for 2
    // uses and 1966000 for 40.
    for (int i = 0; i < uses; ++i) spec.callbacks["cb" + std::to_string(i)] = CallbackSpec{{S("W0")}, Tag::Void};
    return spec;
  };
  EXPECT_EQ(bind_error(spec_with_uses(2)), "bound");
  const std::string refused = "unsupported type: the library description holds more than " +
                              std::to_string(kMaxDescriptionFields) + " struct fields by value in all its uses together";
  EXPECT_EQ(bind_error(spec_with_uses(40)), refused);
  EXPECT_EQ(bind_error(spec_with_uses(4000)), refused);

  // The budget is counted by the caller that holds it; a mapping on its own is not limited by it.
  FieldBudget budget;
  TypeOwner owner;
  // Twenty uses come to 983000 fields and still fit. The next one would make 1032150 and is
  // refused.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ffi_type_of(S("W0"), wide, owner, &budget).has_value());
  EXPECT_EQ(budget.used, 20u * 49150u);
  EXPECT_FALSE(ffi_type_of(S("W0"), wide, owner, &budget).has_value());
  // Without a budget argument the same mapping succeeds again, which shows that the refusal came
  // from the running total and not from W0.
  EXPECT_TRUE(ffi_type_of(S("W0"), wide, owner).has_value());
}

TEST(QuorrelBind, Errors) {
  std::string missing = "/nonexistent/libnothing.so";
  auto open = bind_module(missing, quorrel_test::test_library_spec(), nullptr, 0);
  ASSERT_FALSE(open.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // text after it comes from the system's loader and is not fixed here.
  EXPECT_EQ(open.error().display().rfind("library open failed: " + missing + ": Could not open library: ", 0), 0u)
      << open.error().display();
  // The bytes 0xff and 0xfe do not occur anywhere in valid UTF-8, so the path is refused before
  // any library is opened.
  EXPECT_EQ(bind_module("\xff\xfe", quorrel_test::test_library_spec(), nullptr, 0).error().display(),
            "library open failed: path is not valid UTF-8");

  auto spec = quorrel_test::test_library_spec();
  // A name one letter short. The buffer functions named in the spec are resolved while binding, so
  // the mistake appears here and not at the first call.
  spec.rustbuffer_free = "qt_rustbuffer_fre";
  add_fn(spec, "qt_void", {}, Tag::Void);
  auto err = bind_error(std::move(spec));
  EXPECT_EQ(err.rfind("symbol not found: qt_rustbuffer_fre: Could not obtain symbol from the library: ", 0), 0u) << err;
  EXPECT_NE(err.find("undefined symbol"), std::string::npos) << err;

  spec = quorrel_test::test_library_spec();
  // The length is passed because the name contains a null character: 7 characters, the null and 6
  // more make 14. Without it the string would end after qt_rust.
  spec.rustbuffer_alloc = std::string("qt_rust\0buffer", 14);
  // The expected text needs a length for the same reason: 18 characters of prefix, 14 of name and
  // 29 of explanation make 61.
  EXPECT_EQ(bind_error(std::move(spec)), std::string("symbol not found: qt_rust\0buffer: String had a null character", 61));

  struct Case { const char* what; FunctionSpec fn; const char* error; };
  std::vector<Case> cases;
  cases.push_back({"struct arg", {{S("Point")}, Tag::Void, false},
                   "unsupported type: Struct(\"Point\") is not allowed as an arg slot (structs go through a pointer arg)"});
  cases.push_back({"foreign bytes arg", {{Tag::ForeignBytes}, Tag::Void, false},
                   "unsupported type: ForeignBytes has no CIF representation; it is not used in UniFFI function signatures"});
  cases.push_back({"foreign bytes return", {{}, Tag::ForeignBytes, false},
                   "unsupported type: ForeignBytes has no CIF representation; it is not used in UniFFI function signatures"});
  cases.push_back({"unknown struct", {{}, S("Nope"), false}, "unknown struct: Nope"});
  for (auto& c : cases) {
    // bind_error takes the spec by move, so each case starts from a fresh one.
    spec = quorrel_test::test_library_spec();
    spec.structs["Point"] = {{"x", Tag::Int32}};
    spec.functions["qt_void"] = c.fn;
    EXPECT_EQ(bind_error(std::move(spec)), c.error) << c.what;
  }
  spec = quorrel_test::test_library_spec();
  add_fn(spec, "qt_no_such_function", {}, Tag::Void);
  EXPECT_EQ(bind_error(std::move(spec)).rfind("symbol not found: qt_no_such_function: ", 0), 0u);
}

TEST(QuorrelBind, WhatBinds) {
  auto empty = bind(quorrel_test::test_library_spec());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bound_functions.empty());

  auto spec = quorrel_test::test_library_spec();
  spec.structs["Point"] = {{"x", Tag::Int32}};
  // A struct returned by value is accepted when binding. The refusal comes when the function is
  // called, as the RefusalsAndSlots test shows.
  add_fn(spec, "qt_record_make", {}, S("Point"));
  add_fn(spec, "qt_void", {FfiType(Tag::Reference, S("Point"))}, Tag::Void);
  add_fn(spec, "qt_status_set", {}, Tag::RustCallStatus, true);
  // A callback with a struct argument by value does not stop the library from binding either.
  spec.callbacks["with_struct"] = CallbackSpec{{S("Point")}, Tag::Void, false, false};
  auto state = bind(std::move(spec));
  ASSERT_TRUE(state);
  const BoundFunction* status_only = find_function(*state, "qt_status_set");
  ASSERT_NE(status_only, nullptr);
  // The function declares no arguments, so the one native argument is the status pointer, and it
  // takes the whole 8-byte block.
  EXPECT_EQ(status_only->cif.nargs, 1u);
  EXPECT_EQ(status_only->cif.arg_types[0], &ffi_type_pointer);
  EXPECT_EQ(status_only->layout.status, (Slot{0, 8}));
  EXPECT_EQ(status_only->layout.total_size, 8u);
  EXPECT_EQ(find_function(*state, "qt_missing"), nullptr);
  EXPECT_EQ(struct_layout(*state, "Point")->total_size, 4u);
  EXPECT_EQ(struct_layout(*state, "Nope").error().display(), "unknown struct: Nope");

  // The same path bound twice gives two independent states over one loaded library.
  auto again = bind(quorrel_test::test_library_spec());
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), empty.get());
  EXPECT_EQ(again->rustbuffer_alloc, empty->rustbuffer_alloc);
  // Unloading one state must not mark the other, although both refer to the same loaded library.
  soft_unload(*again);
  EXPECT_TRUE(again->is_unloading());
  EXPECT_FALSE(empty->is_unloading());
}

TEST(QuorrelCall, EveryReturnKind) {
  auto spec = quorrel_test::test_library_spec();
  // The field in holds the raw bits for the argument slot, and out the result widened to 64 bits.
  // Signed types keep their sign: 0x8000 as an Int16 becomes -32768.
  struct Case { const char* fn; Tag tag; FfiReturn::Kind kind; std::uint64_t in; std::uint64_t out; };
  using K = FfiReturn::Kind;
  std::vector<Case> cases = {
      {"qt_id_u8", Tag::UInt8, K::U8, 0xfe, 0xfe},
      {"qt_id_i8", Tag::Int8, K::I8, 0xfd, static_cast<std::uint64_t>(-3)},
      {"qt_id_u16", Tag::UInt16, K::U16, 0xfffe, 0xfffe},
      {"qt_id_i16", Tag::Int16, K::I16, 0x8000, static_cast<std::uint64_t>(-32768)},
      {"qt_id_u32", Tag::UInt32, K::U32, 0xfffffffe, 0xfffffffe},
      {"qt_id_i32", Tag::Int32, K::I32, 0x80000000, static_cast<std::uint64_t>(-2147483648LL)},
      {"qt_id_u64", Tag::UInt64, K::U64, ~0ull, ~0ull},
      {"qt_id_i64", Tag::Int64, K::I64, static_cast<std::uint64_t>(-5), static_cast<std::uint64_t>(-5)},
      {"qt_id_handle", Tag::Handle, K::U64, 0x8000000000000001ull, 0x8000000000000001ull},
  };
  for (const auto& c : cases) add_fn(spec, c.fn, {c.tag}, c.tag);
  add_fn(spec, "qt_id_f32", {Tag::Float32}, Tag::Float32);
  add_fn(spec, "qt_id_f64", {Tag::Float64}, Tag::Float64);
  add_fn(spec, "qt_ptr", {Tag::UInt64}, Tag::VoidPointer);
  add_fn(spec, "qt_void", {}, Tag::Void);
  add_fn(spec, "qt_mix", {Tag::UInt8, Tag::Int16, Tag::UInt64, Tag::Float32, Tag::Int8, Tag::Float64}, Tag::Float64);
  add_fn(spec, "qt_buf_make", {Tag::UInt32, Tag::UInt32}, Tag::RustBuffer);
  add_fn(spec, "qt_rustbuffer_free", {Tag::RustBuffer}, Tag::Void, true);
  auto state = bind(std::move(spec));
  ASSERT_TRUE(state);

  // Each case once through call_function (a direct register call where the signature allows)
  // and once through libffi's ffi_call.
  for (int through_libffi = 0; through_libffi < 2; ++through_libffi)
  for (const auto& c : cases) {
    auto call = *prepare_call(*state, c.fn);
    auto slot = *arg_slot(call, 0);
    // Copies as many of the low bytes as the slot is wide, which depends on the little-endian byte
    // order: for 0xfffe and a 2-byte slot the bytes are fe ff.
    std::memcpy(slot.data(), &c.in, slot.size());
    // Both paths start from a call prepared in the same way, so a difference between them points
    // at the path and not at the arguments.
    auto r = through_libffi ? invoke_cif(call.function(), call.buffer()) : call_function(*state, std::move(call));
    ASSERT_TRUE(r.has_value()) << c.fn;
    EXPECT_EQ(r->kind, c.kind) << c.fn;
    std::uint64_t got = 0;
    switch (r->kind) {
      case K::U8: got = r->u8; break;
      // Going through a signed 64-bit value extends the sign, so -3 becomes the same bit pattern
      // that the table holds in out.
      case K::I8: got = static_cast<std::uint64_t>(static_cast<std::int64_t>(r->i8)); break;
      case K::U16: got = r->u16; break;
      case K::I16: got = static_cast<std::uint64_t>(static_cast<std::int64_t>(r->i16)); break;
      case K::U32: got = r->u32; break;
      case K::I32: got = static_cast<std::uint64_t>(static_cast<std::int64_t>(r->i32)); break;
      default: got = r->u64;
    }
    EXPECT_EQ(got, c.out) << c.fn;
  }
  auto f32 = *prepare_call(*state, "qt_id_f32");
  put(f32, 0, 1.5f);
  // The libffi path comes first because it only borrows the function and the buffer. call_function
  // takes the prepared call by move, after which it must not be used.
  EXPECT_EQ(invoke_cif(f32.function(), f32.buffer())->f32, 1.5f);
  auto rf = call_function(*state, std::move(f32));
  EXPECT_EQ(rf->kind, K::F32);
  EXPECT_EQ(rf->f32, 1.5f);
  auto f64 = *prepare_call(*state, "qt_id_f64");
  put(f64, 0, -2.25);
  EXPECT_EQ(call_function(*state, std::move(f64))->f64, -2.25);
  auto ptr = *prepare_call(*state, "qt_ptr");
  put(ptr, 0, std::uint64_t{0xdeadbeef});
  auto rp = call_function(*state, std::move(ptr));
  EXPECT_EQ(rp->kind, K::Pointer);
  EXPECT_EQ(rp->pointer, reinterpret_cast<void*>(0xdeadbeef));
  EXPECT_EQ(call_function(*state, *prepare_call(*state, "qt_void"))->kind, K::Void);

  auto mix = *prepare_call(*state, "qt_mix");
  put(mix, 0, std::uint8_t{7});
  put(mix, 1, std::int16_t{-2});
  put(mix, 2, std::uint64_t{3});
  put(mix, 3, 0.5f);
  put(mix, 4, std::int8_t{1});
  put(mix, 5, 0.25);
  // Each argument has its own weight, so one that is lost or swapped changes the sum, which is
  // 1002998007.75 here. A double holds that value exactly, so plain equality is enough.
  EXPECT_EQ(invoke_cif(mix.function(), mix.buffer())->f64, 7 - 2e3 + 3e6 + 0.5 + 1e9 + 0.25);
  EXPECT_EQ(call_function(*state, std::move(mix))->f64, 7 - 2e3 + 3e6 + 0.5 + 1e9 + 0.25);

  auto make = *prepare_call(*state, "qt_buf_make");
  put(make, 0, std::uint32_t{10});
  put(make, 1, std::uint32_t{6});
  auto rb = call_function(*state, std::move(make));
  ASSERT_EQ(rb->kind, K::RustBuffer);
  // The two arguments are the length and the spare room, so the capacity is 10 + 6 = 16.
  EXPECT_EQ(rb->buffer.capacity, 16u);
  EXPECT_EQ(rb->buffer.len, 10u);
  ASSERT_NE(rb->buffer.data, nullptr);
  EXPECT_EQ(rb->buffer.data[9], 9);
  auto release = *prepare_call(*state, "qt_rustbuffer_free");
  // Hands the buffer back to the library that allocated it. The copy in rb still holds the old
  // address and must not be read after the call.
  put(release, 0, rb->buffer);
  RustCallStatus status{};
  auto status_at = status_slot(release);
  ASSERT_TRUE(status_at.has_value());
  RustCallStatus* status_ptr = &status;
  // The slot holds the address of status, so the bytes copied are those of the pointer variable.
  // status has to stay alive until the call returns.
  std::memcpy(status_at->data(), &status_ptr, 8);
  EXPECT_TRUE(call_function(*state, std::move(release)).has_value());
  TestLib lib;
  // The counter is read through a second binding, which sees the same numbers because the library
  // is loaded once per process.
  EXPECT_EQ(lib.i64("qt_bad_frees"), 0);
}

TEST(QuorrelCall, RefusalsAndSlots) {
  auto spec = quorrel_test::test_library_spec();
  spec.structs["Record"] = {{"tag", Tag::UInt8}};
  add_fn(spec, "qt_record_make", {}, S("Record"));
  add_fn(spec, "qt_add_i32", {Tag::Int32, Tag::Int32}, Tag::Int32);
  add_fn(spec, "qt_void", {}, Tag::Void);
  auto state = bind(std::move(spec));
  TestLib lib;
  // The counter is read first so that the test can show that refused calls do not reach the
  // library.
  auto before = lib.i64("qt_calls");

  auto call = *prepare_call(*state, "qt_add_i32");
  // The function has two arguments, so the valid indexes are 0 and 1. The error leaves the
  // prepared call intact, and it is filled and used further down.
  EXPECT_EQ(arg_slot(call, 2).error().display(), "arg slot 2 out of range");
  EXPECT_FALSE(status_slot(call).has_value());
  EXPECT_EQ(prepare_call(*state, "qt_nope").error().display(), "unknown function: qt_nope");

  auto r = call_function(*state, *prepare_call(*state, "qt_record_make"));
  EXPECT_EQ(r.error().display(), "unsupported type: return type Struct(\"Record\") not yet supported");
  // A refused call must not stay counted, because a later soft unload waits for the calls in
  // flight to finish.
  EXPECT_EQ(state->calls_in_flight(), 0u);
  EXPECT_EQ(lib.i64("qt_calls"), before);

  put(call, 0, std::int32_t{40});
  put(call, 1, std::int32_t{2});
  EXPECT_EQ(call_function(*state, std::move(call))->i32, 42);
  EXPECT_EQ(lib.i64("qt_calls"), before + 1);
}

// Signatures that need more registers than the convention has (15 Int32, 14 plus a status
// pointer, 10 Float64) bind and are called through libffi with every argument in its place.
TEST(QuorrelCall, MoreArgumentsThanRegisters) {
  auto spec = quorrel_test::test_library_spec();
  add_fn(spec, "qt_weigh_i32_15", std::vector<FfiType>(15, Tag::Int32), Tag::Int64);
  add_fn(spec, "qt_weigh_i32_14_status", std::vector<FfiType>(14, Tag::Int32), Tag::Int64, true);
  add_fn(spec, "qt_weigh_f64_10", std::vector<FfiType>(10, Tag::Float64), Tag::Float64);
  // Six integers and eight floats still fit in registers.
  add_fn(spec, "qt_mix", {Tag::UInt8, Tag::Int16, Tag::UInt64, Tag::Float32, Tag::Int8, Tag::Float64}, Tag::Float64);
  auto state = bind(std::move(spec));
  ASSERT_TRUE(state);
  // A result of None marks a function without a direct register call, so call_function has to go
  // through libffi for these three.
  for (const char* name : {"qt_weigh_i32_15", "qt_weigh_i32_14_status", "qt_weigh_f64_10"})
    EXPECT_EQ(find_function(*state, name)->direct.result, DirectCall::Result::None) << name;
  // This one has four integer and two floating-point arguments, few enough for the register path.
  EXPECT_NE(find_function(*state, "qt_mix")->direct.result, DirectCall::Result::None);

  std::int64_t expected = 0;
  auto call = *prepare_call(*state, "qt_weigh_i32_15");
  for (std::int32_t i = 0; i < 15; ++i) {
    put(call, i, 100 - i);
    // The weight is the argument's position counted from 1, so the first terms are 1 * 100 and 2 *
    // 99. All 15 add up to 10880, and two arguments that changed places would give a different
    // sum.
    expected += (i + 1) * (100 - i);
  }
  EXPECT_EQ(call_function(*state, std::move(call))->i64, expected);

  expected = 0;
  auto with_status = *prepare_call(*state, "qt_weigh_i32_14_status");
  for (std::int32_t i = 0; i < 14; ++i) {
    put(with_status, i, -i);
    // With the values 0 to -13 the sum is -910. The status pointer comes after all 14 arguments,
    // so a shift in their places would also move it.
    expected += (i + 1) * -i;
  }
  RustCallStatus status{};
  RustCallStatus* status_ptr = &status;
  std::memcpy(status_slot(with_status)->data(), &status_ptr, 8);
  EXPECT_EQ(call_function(*state, std::move(with_status))->i64, expected);
  // status starts out zeroed, so a code of 1 proves that the library received the right pointer
  // and wrote through it.
  EXPECT_EQ(status.code, 1);

  double weighted = 0;
  auto floats = *prepare_call(*state, "qt_weigh_f64_10");
  for (int i = 0; i < 10; ++i) {
    put(floats, i, 0.5 * i);
    // The terms are multiples of one half and add up to 165, so there is no rounding and the
    // doubles can be compared exactly.
    weighted += (i + 1) * 0.5 * i;
  }
  EXPECT_EQ(call_function(*state, std::move(floats))->f64, weighted);
}

// The caller either is the thread that bound the module (its calls skip the locked counter)
// or another thread; either way a soft unload on a third thread waits for the call.
class SoftUnloadWaits : public ::testing::TestWithParam<bool> {};

TEST_P(SoftUnloadWaits, ForACallOnAnotherThread) {
  const bool caller_binds = GetParam();
  TestLib lib;
  // The hook gets this counter's address as its context number and adds one, so the test can tell
  // whether the unload hook ran once, twice or not at all.
  int hook_calls = 0;
  auto make = [&] {
    auto spec = quorrel_test::test_library_spec();
    add_fn(spec, "qt_block", {}, Tag::Void);
    add_fn(spec, "qt_void", {}, Tag::Void);
    return *bind_module(QUORREL_TESTLIB, std::move(spec), [](std::uintptr_t ctx) { ++*reinterpret_cast<int*>(ctx); },
                        reinterpret_cast<std::uintptr_t>(&hook_calls));
  };
  // Makes qt_block hold its caller. This has to happen before the caller thread starts, or the
  // call could return before the unload begins.
  lib.unblock(0);
  ModuleRef state = caller_binds ? nullptr : make();
  // Tells the main thread when state may be read. The caller thread writes state first and
  // publishes the pointer second, so whoever sees the pointer also sees the finished state.
  std::atomic<ModuleState*> published{state.get()};
  std::thread caller([&] {
    // The thread keeps its own reference for the length of the call, whichever thread did the
    // binding.
    ModuleRef own = caller_binds ? make() : state;
    if (caller_binds) {
      state = own;
      published = own.get();
    }
    EXPECT_TRUE(call_function(*own, *prepare_call(*own, "qt_block")).has_value());
  });
  while (!published.load() || lib.blocked() == 0) std::this_thread::yield();
  // Checked once the library reports a blocked caller, so the call is certainly inside the
  // library. It must be counted whichever thread bound the module.
  EXPECT_EQ(state->calls_in_flight(), 1u);

  std::atomic<bool> unloaded{false};
  std::thread unloader([&] {
    soft_unload(*state);
    unloaded = true;
  });
  while (!state->is_unloading()) std::this_thread::yield();
  // The flag is set and one call is in flight that cannot return until released.
  EXPECT_FALSE(unloaded.load());
  // Read through the separate TestLib state, which is not unloading and still accepts calls.
  auto before = lib.i64("qt_calls");
  auto prepared = prepare_call(*state, "qt_void");
  ASSERT_TRUE(prepared.has_value());  // preparing ignores the flag
  EXPECT_EQ(call_function(*state, std::move(*prepared)).error().display(), "module is unloading or unloaded");
  EXPECT_EQ(lib.i64("qt_calls"), before);
  EXPECT_FALSE(unloaded.load());

  // Lets the blocked call return. That brings the count of calls in flight to zero, which is what
  // the unloader is waiting for, so both joins can finish.
  lib.unblock(1);
  caller.join();
  unloader.join();
  EXPECT_TRUE(unloaded.load());
  EXPECT_EQ(state->calls_in_flight(), 0u);
  EXPECT_EQ(hook_calls, 1);
  soft_unload(*state);
  // The soft unload leaves the library open, and this step closes it. The hook has already run and
  // must not run again, whichever kind of unload comes second.
  force_unload(*state);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(state->is_closed());
  EXPECT_EQ(state->library, nullptr);
  force_unload(*state);  // nothing left to close
  EXPECT_EQ(hook_calls, 1);
  // Returns the library to its blocking setting, which is shared by the whole process and would
  // otherwise carry over into later tests.
  lib.unblock(0);
}

INSTANTIATE_TEST_SUITE_P(QuorrelUnload, SoftUnloadWaits, ::testing::Bool());

namespace {
// Passed through the library as the context pointer. returned becomes true only if soft_unload
// comes back while the outer call is still on the stack.
struct ReentrantUnload {
  ModuleState* state;
  bool returned = false;
};
// The library calls this through a plain C function pointer, hence the C linkage.
extern "C" void unload_from_inside(void* context) {
  auto* r = static_cast<ReentrantUnload*>(context);
  soft_unload(*r->state);
  r->returned = true;
}
}  // namespace

TEST(QuorrelUnload, UnloadFromInsideACallOfTheSameModuleDoesNotHang) {
  auto spec = quorrel_test::test_library_spec();
  add_fn(spec, "qt_call_fn", {Tag::VoidPointer, Tag::VoidPointer}, Tag::Void);
  auto state = bind(std::move(spec));
  ReentrantUnload ctx{state.get()};
  auto call = *prepare_call(*state, "qt_call_fn");
  put(call, 0, reinterpret_cast<void*>(&unload_from_inside));
  put(call, 1, static_cast<void*>(&ctx));
  // During this call one call is in flight, and it belongs to the very thread that unloads.
  // Waiting for the count to reach zero would mean waiting for itself.
  EXPECT_TRUE(call_function(*state, std::move(call)).has_value());
  EXPECT_TRUE(ctx.returned);
  EXPECT_TRUE(state->is_unloading());
  // The outer call still removes itself from the count on its way out, although the module began
  // unloading in the middle of it.
  EXPECT_EQ(state->calls_in_flight(), 0u);
}

TEST(QuorrelCall, CallbackPointers) {
  TestLib lib;
  auto spec = quorrel_test::test_library_spec();
  spec.callbacks["pair"] = CallbackSpec{{Tag::UInt64, Tag::UInt64}, Tag::Void, false, false};
  spec.callbacks["returns"] = CallbackSpec{{Tag::UInt64}, Tag::Int8, false, false};
  spec.callbacks["with_status"] = CallbackSpec{{Tag::UInt64}, Tag::Void, true, false};
  auto state = bind(std::move(spec));
  // The target is a raw address from the library. call_callback_ptr gets the signature from the
  // callback name in the spec, so the two have to agree.
  void* target = *lookup_symbol(state->library, "qt_take_pair");
  // Arguments are passed as raw bytes in the machine's own order, 8 for each UInt64.
  auto bytes = [](std::uint64_t v) {
    std::vector<std::byte> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  auto before = lib.i64("qt_calls");
  EXPECT_EQ(call_callback_ptr(*state, "returns", target, {bytes(1)}).error().display(),
            "unsupported type: call_callback_ptr: non-void return type Int8 not yet supported");
  EXPECT_EQ(call_callback_ptr(*state, "nope", target, {}).error().display(), "unknown callback: nope");
  EXPECT_FALSE(call_callback_ptr(*state, "with_status", target, {bytes(1)}).has_value());
  // One argument where the callback declares two is refused, and so is a second argument of 4
  // bytes where 8 are needed.
  EXPECT_FALSE(call_callback_ptr(*state, "pair", target, {bytes(1)}).has_value());
  EXPECT_FALSE(call_callback_ptr(*state, "pair", target, {bytes(1), std::vector<std::byte>(4)}).has_value());
  // The counter has not moved, so the refusals above came before the target was called.
  EXPECT_EQ(lib.i64("qt_calls"), before);
  ASSERT_TRUE(call_callback_ptr(*state, "pair", target, {bytes(11), bytes(~0ull)}).has_value());
  // The library stores the pair it was given, and it is read back through the other binding. The
  // second value has all bits set, so a truncated argument would be noticed.
  EXPECT_EQ(lib.pair(0), 11u);
  EXPECT_EQ(lib.pair(1), ~0ull);
}
