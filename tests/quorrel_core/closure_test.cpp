// quorrel's closures on their own: argument layout, results, zeros after unload, VTable arrays,
// and invocations from many threads handed to one serving thread (run under ThreadSanitizer
// by the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "call.hpp"
#include "closure.hpp"
#include "handoff.hpp"
#include "lifecycle.hpp"
#include "module.hpp"
#include "test_module.hpp"

using namespace quorrel::core;
using quorrel_test::bind;

namespace {

// Entries are assigned by name, so a name given twice keeps the later entry, and the base spec of
// the test library stays in place underneath.
ModuleSpec spec_with(std::initializer_list<std::pair<const char*, CallbackSpec>> callbacks) {
  ModuleSpec spec = quorrel_test::test_library_spec();
  for (const auto& [name, entry] : callbacks) spec.callbacks[name] = entry;
  return spec;
}

// What a body saw and what it answers, per closure.
struct Probe {
  std::atomic<int> runs{0};
  // The test sizes this before the call: its length is the number of argument bytes probe_body
  // copies out. Left empty, the arguments are not looked at.
  std::vector<std::byte> seen;
  // These bytes are copied as they are into the return slot, so the length has to match the size
  // of the callback's return type.
  std::vector<std::byte> answer;
  // Filled in by whichever thread constructs the Probe. on_probe_thread compares against it, so a
  // closure called on that same thread runs its body directly and refuse_dispatch stays unused.
  std::thread::id js_thread = std::this_thread::get_id();
};

// Shared by the single-threaded tests: the context pointer given to make_closure selects the
// Probe, which is how one body can serve many closures with different answers.
void probe_body(std::byte* args, std::byte* ret, void* context) {
  auto& p = *static_cast<Probe*>(context);
  ++p.runs;
  if (!p.seen.empty()) std::memcpy(p.seen.data(), args, p.seen.size());
  if (!p.answer.empty()) std::memcpy(ret, p.answer.data(), p.answer.size());
}
bool on_probe_thread(void* context) { return static_cast<Probe*>(context)->js_thread == std::this_thread::get_id(); }
void refuse_dispatch(ClosureBody, std::byte*, std::byte*, void*) { ADD_FAILURE() << "dispatched off the JS thread"; }

// Copies the value out because a slot inside a byte vector is not an object of type T, so reading
// it through a cast pointer would not be allowed.
template <class T>
T word(const std::vector<std::byte>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

}  // namespace

TEST(QuorrelClosure, OutReturnAndStatusLayout) {
  auto state = bind(spec_with({{"both", CallbackSpec{{Tag::UInt64, Tag::UInt64}, Tag::UInt32, true, true}}}));
  ffi_cif cif;
  TypeOwner owner;
  ASSERT_TRUE(callback_cif(state->spec.callbacks["both"], state->spec.structs, cif, owner).has_value());
  // Two declared arguments plus the out pointer and the status pointer make four. The result
  // travels through the out pointer, so the native return type is void.
  EXPECT_EQ(cif.nargs, 4u);
  EXPECT_EQ(cif.rtype, &ffi_type_void);

  Probe probe;
  // Four slots of 8 bytes: the two integers at 0 and 8, the out pointer at 16 and the status
  // pointer at 24.
  probe.seen.resize(32);
  auto code = make_closure(*state, "both", probe_body, refuse_dispatch, on_probe_thread, &probe);
  ASSERT_TRUE(code.has_value());
  std::uint32_t out = 0;
  RustCallStatus status{};
  reinterpret_cast<void (*)(std::uint64_t, std::uint64_t, std::uint32_t*, RustCallStatus*)>(*code)(7, ~0ull, &out,
                                                                                                  &status);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(word<std::uint64_t>(probe.seen, 0), 7u);
  EXPECT_EQ(word<std::uint64_t>(probe.seen, 8), ~0ull);
  // The body receives the caller's pointers themselves, not copies of what they point to, so it
  // can write the result and the status in the caller's memory.
  EXPECT_EQ(word<void*>(probe.seen, 16), &out);
  EXPECT_EQ(word<void*>(probe.seen, 24), &status);
}

TEST(QuorrelClosure, ResultsReachTheNativeCaller) {
  auto state = bind(spec_with({
      {"i32", CallbackSpec{{Tag::Int32}, Tag::Int32, false, false}},
      {"i8", CallbackSpec{{}, Tag::Int8, false, false}},
      {"buf", CallbackSpec{{}, Tag::RustBuffer, false, false}},
  }));
  Probe probe;
  probe.seen.resize(4);
  std::int32_t answer = -42;
  probe.answer.resize(4);
  std::memcpy(probe.answer.data(), &answer, 4);
  auto i32 = reinterpret_cast<std::int32_t (*)(std::int32_t)>(
      *make_closure(*state, "i32", probe_body, refuse_dispatch, on_probe_thread, &probe));
  EXPECT_EQ(i32(9), -42);
  EXPECT_EQ(word<std::int32_t>(probe.seen, 0), 9);

  // Through the library: the native caller on this (the JS) thread.
  ModuleSpec spec = spec_with({});
  spec.functions["qt_cb_i32"] = FunctionSpec{{Tag::VoidPointer, Tag::Int32}, Tag::Int32, false};
  auto lib = bind(std::move(spec));
  auto call = *prepare_call(*lib, "qt_cb_i32");
  void* fn = reinterpret_cast<void*>(i32);
  std::int32_t arg = 5;
  // The slot takes the argument's value, which here is the function address itself. That is why
  // the copy starts at &fn and not at fn.
  std::memcpy(arg_slot(call, 0)->data(), &fn, 8);
  std::memcpy(arg_slot(call, 1)->data(), &arg, 4);
  EXPECT_EQ(call_function(*lib, std::move(call))->i32, -42);
  EXPECT_EQ(word<std::int32_t>(probe.seen, 0), 5);

  Probe narrow;
  // The byte 0xfd is 253, which read as a signed 8-bit value is 253 - 256 = -3. A result that was
  // widened without its sign would show up as a mismatch.
  narrow.answer = {std::byte{0xfd}};
  auto i8 = reinterpret_cast<std::int8_t (*)()>(*make_closure(*state, "i8", probe_body, refuse_dispatch, on_probe_thread, &narrow));
  EXPECT_EQ(i8(), -3);

  Probe buffer;
  // The address 0x1000 is made up. It is compared but not dereferenced, so no memory has to stand
  // behind it.
  RustBuffer b{16, 3, reinterpret_cast<std::uint8_t*>(0x1000)};
  // A RustBuffer is 24 bytes, too large for the two return registers, so this closure also covers
  // a result returned through memory.
  buffer.answer.resize(24);
  std::memcpy(buffer.answer.data(), &b, 24);
  auto buf = reinterpret_cast<RustBuffer (*)()>(*make_closure(*state, "buf", probe_body, refuse_dispatch, on_probe_thread, &buffer));
  RustBuffer got = buf();
  EXPECT_EQ(got.capacity, 16u);
  EXPECT_EQ(got.len, 3u);
  EXPECT_EQ(got.data, b.data);

  // After an unload every closure of the module answers zeros without running its body.
  soft_unload(*state);
  got = buf();
  EXPECT_EQ(got.capacity, 0u);
  EXPECT_EQ(got.len, 0u);
  EXPECT_EQ(got.data, nullptr);
  EXPECT_EQ(i32(1), 0);
  EXPECT_EQ(buffer.runs.load(), 1);
  // The two runs are the direct call with 9 and the call through the library with 5. The call with
  // 1 after the unload must not add a third.
  EXPECT_EQ(probe.runs.load(), 2);
  // Closures made after the unload behave the same way.
  auto late = reinterpret_cast<std::int32_t (*)(std::int32_t)>(
      *make_closure(*state, "i32", probe_body, refuse_dispatch, on_probe_thread, &probe));
  EXPECT_EQ(late(1), 0);
  EXPECT_EQ(probe.runs.load(), 2);
}

TEST(QuorrelClosure, ClosuresBeyondTheRegisterEntriesStillAnswer) {
  auto state = bind(spec_with({
      {"mixed", CallbackSpec{{Tag::Float32, Tag::Int8, Tag::Float64, Tag::UInt16}, Tag::Float32, false, false}},
      {"i32", CallbackSpec{{Tag::Int32}, Tag::Int32, false, false}},
  }));
  // Register arguments of both classes land in their slots: (0, 4) (4, 1) (8, 8) (16, 2).
  Probe mixed;
  // The block ends after the last slot: the Int8 ends at 5, the Float64 moves up to the next
  // multiple of 8 and ends at 16, and the UInt16 ends at 18.
  mixed.seen.resize(18);
  const float answer = 2.5f;
  mixed.answer.resize(4);
  std::memcpy(mixed.answer.data(), &answer, 4);
  auto mix = reinterpret_cast<float (*)(float, std::int8_t, double, std::uint16_t)>(
      *make_closure(*state, "mixed", probe_body, refuse_dispatch, on_probe_thread, &mixed));
  EXPECT_EQ(mix(1.5f, -3, 0.25, 65535), 2.5f);
  EXPECT_EQ(word<float>(mixed.seen, 0), 1.5f);
  EXPECT_EQ(word<std::int8_t>(mixed.seen, 4), -3);
  EXPECT_EQ(word<double>(mixed.seen, 8), 0.25);
  EXPECT_EQ(word<std::uint16_t>(mixed.seen, 16), 65535);

  // More closures than the process has register entries: the later ones go through libffi,
  // and every one answers with its own body.
  const std::size_t count = kRegisterClosureEntries + 16;
  // Each closure keeps the address of its probe as context, so the container gets its full size
  // here and is not resized while the closures are in use.
  std::deque<Probe> probes(count);
  std::vector<std::int32_t (*)(std::int32_t)> closures;
  for (std::size_t i = 0; i < count; ++i) {
    // Each closure answers with its own index, so one that reached another closure's body or
    // context would return the wrong number.
    const auto value = static_cast<std::int32_t>(i);
    probes[i].seen.resize(4);
    probes[i].answer.resize(4);
    std::memcpy(probes[i].answer.data(), &value, 4);
    closures.push_back(reinterpret_cast<std::int32_t (*)(std::int32_t)>(
        *make_closure(*state, "i32", probe_body, refuse_dispatch, on_probe_thread, &probes[i])));
  }
  for (std::size_t i = 0; i < count; ++i) {
    // The argument is the negated index and the answer the index itself. For closure 5, -5 goes in
    // and 5 comes out, so an argument that is merely echoed back is noticed from index 1 on.
    ASSERT_EQ(closures[i](-static_cast<std::int32_t>(i)), static_cast<std::int32_t>(i)) << "closure " << i;
    ASSERT_EQ(word<std::int32_t>(probes[i].seen, 0), -static_cast<std::int32_t>(i));
  }
}

TEST(QuorrelClosure, Refusals) {
  ModuleSpec spec = spec_with({
      {"by_value", CallbackSpec{{FfiType(Tag::Struct, "Pair")}, Tag::Void, false, false}},
      {"by_ref", CallbackSpec{{FfiType(Tag::Reference, FfiType(Tag::Struct, "Pair"))}, Tag::Void, false, false}},
      {"ret_struct", CallbackSpec{{}, FfiType(Tag::Struct, "Pair"), false, false}},
  });
  spec.structs["Pair"] = {{"a", Tag::UInt32}, {"b", Tag::UInt32}};
  // Three fields of the same callback type, so that the checks on build_struct_instance below
  // depend on the number and order of the entries and not on different names.
  spec.structs["Three"] = {{"x", FfiType(Tag::Callback, "by_ref")}, {"y", FfiType(Tag::Callback, "by_ref")},
                           {"z", FfiType(Tag::Callback, "by_ref")}};
  auto state = bind(std::move(spec));
  Probe probe;
  auto refused = make_closure(*state, "by_value", probe_body, refuse_dispatch, on_probe_thread, &probe);
  EXPECT_EQ(refused.error().display(),
            "unsupported type: Struct(\"Pair\") is not allowed as an arg slot (structs go through a pointer arg)");
  // The same struct behind a reference is accepted, because then the slot holds just a pointer.
  EXPECT_TRUE(make_closure(*state, "by_ref", probe_body, refuse_dispatch, on_probe_thread, &probe).has_value());
  EXPECT_FALSE(make_closure(*state, "ret_struct", probe_body, refuse_dispatch, on_probe_thread, &probe).has_value());
  EXPECT_EQ(make_closure(*state, "nope", probe_body, refuse_dispatch, on_probe_thread, &probe).error().display(),
            "unknown callback: nope");

  // Made-up addresses that are stored and compared but not called.
  void* a = reinterpret_cast<void*>(0x10);
  void* b = reinterpret_cast<void*>(0x20);
  EXPECT_EQ(build_struct_instance(*state, "Three", {{"by_ref", a}, {"by_ref", b}}).error().display(),
            "VTable field count mismatch for Three: spec has 3, got 2");
  EXPECT_EQ(build_struct_instance(*state, "Nope", {}).error().display(), "unknown struct: Nope");
  // The pointers land in field order: the first entry goes to word 0, the second to word 1 and the
  // third to word 2. Address a is given twice to show that a repeated pointer is kept in both
  // places.
  auto instance = build_struct_instance(*state, "Three", {{"by_ref", a}, {"by_ref", b}, {"by_ref", a}});
  ASSERT_TRUE(instance.has_value());
  const auto* words = static_cast<const std::uint64_t*>(*instance);
  EXPECT_EQ(words[0], 0x10u);
  EXPECT_EQ(words[1], 0x20u);
  EXPECT_EQ(words[2], 0x10u);
}

namespace {

// A stand-in for the JavaScript thread: one thread that serves queued invocations in order.
class Server {
 public:
  // Lives on the stack of the thread that made the call. The queue holds a bare pointer to it,
  // which stays valid because that thread does not leave to_server before the handoff is answered
  // or dropped.
  struct Request {
    ClosureBody body;
    std::byte* args;
    std::byte* ret;
    void* context;
    Handoff handoff;
  };

  Server() : thread_([this] { run(); }) {}
  ~Server() {
    {
      // The flag is set under the lock so that the serving thread cannot test its condition, miss
      // the change and then go to sleep after the notification has passed.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }
  // Affects requests taken from the queue after this point. One whose body is already running is
  // still answered normally, and no wake-up is needed since the flag alone gives the thread
  // nothing to do.
  void drop_everything() {
    std::lock_guard lock(mutex_);
    drop_ = true;
  }
  void queue(Request* r) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(r);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Request* r;
      bool drop;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // The wait ends with an empty queue just when stop_ is set. Requests queued before the
        // stop are therefore still served or dropped, and no caller is left waiting.
        if (queue_.empty()) return;
        r = queue_.front();
        queue_.pop_front();
        // The flag is copied while the lock is held, since the body runs after the lock is
        // released. Otherwise a slow body would block other threads in queue().
        drop = drop_;
      }
      if (drop) {
        r->handoff.drop();
      } else {
        r->body(r->args, r->ret, r->context);
        // The result must be in ret before the answer wakes the caller. After this line, as after
        // a drop, r may be gone with the caller's stack frame and must not be touched.
        r->handoff.answer();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request*> queue_;
  bool stop_ = false;
  bool drop_ = false;
  // Declared last because members are built in declaration order: run() starts at once and uses
  // the mutex, the condition variable, the queue and both flags.
  std::thread thread_;
};

struct Served {
  Server* server;
  std::atomic<int> runs{0};
  int inside = 0;  // touched only by the serving thread; TSan reports a second toucher
};

void pair_body(std::byte* args, std::byte* ret, void* context) {
  auto& s = *static_cast<Served*>(context);
  EXPECT_EQ(std::this_thread::get_id(), s.server->id());
  // A second body running at the same time would find the counter at 1 here, so this checks that
  // invocations do not overlap.
  EXPECT_EQ(s.inside++, 0);
  std::int32_t t, c;
  std::memcpy(&t, args, 4);
  std::memcpy(&c, args + 4, 4);
  // The answer encodes both arguments: thread 3 and call 7 give 300007. Since c stays far below
  // 100000, two different pairs cannot give the same answer.
  std::int32_t answer = t * 100000 + c;
  std::memcpy(ret, &answer, 4);
  ++s.runs;
  --s.inside;
}
bool on_server(void* context) { return static_cast<Served*>(context)->server->id() == std::this_thread::get_id(); }
// Runs on the calling thread and blocks there until the server has dealt with the request, so args
// and ret stay valid for the body.
void to_server(ClosureBody body, std::byte* args, std::byte* ret, void* context) {
  Server::Request request{body, args, ret, context, {}};
  static_cast<Served*>(context)->server->queue(&request);
  // A dropped request never ran its body, so nothing wrote ret. The four bytes match the Int32
  // return type of the pair callback.
  if (request.handoff.wait() == Handoff::Outcome::Dropped) std::memset(ret, 0, 4);
}

}  // namespace

TEST(QuorrelClosureThreads, ManyThreadsEachGetTheirOwnAnswer) {
  auto state = bind(spec_with({{"pair", CallbackSpec{{Tag::Int32, Tag::Int32}, Tag::Int32, false, false}}}));
  Server server;
  Served served{&server};
  auto pair = reinterpret_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(
      *make_closure(*state, "pair", pair_body, to_server, on_server, &served));
  constexpr int kThreads = 8, kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c)
        if (pair(t, c) != t * 100000 + c) ++wrong;
    });
  // The threads are joined before the counts are read and before served and server go out of
  // scope, because the closure holds a pointer to served.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(served.runs.load(), kThreads * kCalls);
}

TEST(QuorrelClosureThreads, LibraryThreadsCallBackThroughTheServer) {
  ModuleSpec spec = spec_with({{"pair", CallbackSpec{{Tag::Int32, Tag::Int32}, Tag::Int32, false, false}}});
  spec.functions["qt_cb_threads"] = FunctionSpec{{Tag::VoidPointer, Tag::Int32, Tag::Int32, Tag::Int32}, Tag::Int32, false};
  spec.functions["qt_threads_join"] = FunctionSpec{{}, Tag::Int32, false};
  auto state = bind(std::move(spec));
  Server server;
  Served served{&server};
  void* pair = *make_closure(*state, "pair", pair_body, to_server, on_server, &served);
  auto call = *prepare_call(*state, "qt_cb_threads");
  const std::int32_t threads = 6, calls = 200, plain = 0;
  std::memcpy(arg_slot(call, 0)->data(), &pair, 8);
  std::memcpy(arg_slot(call, 1)->data(), &threads, 4);
  std::memcpy(arg_slot(call, 2)->data(), &calls, 4);
  std::memcpy(arg_slot(call, 3)->data(), &plain, 4);
  EXPECT_EQ(call_function(*state, std::move(call))->i32, threads);
  // The callbacks may still be arriving until this second call returns, so the number of runs, 6 *
  // 200 = 1200, is checked after it.
  EXPECT_EQ(call_function(*state, *prepare_call(*state, "qt_threads_join"))->i32, 0);
  EXPECT_EQ(served.runs.load(), threads * calls);
}

TEST(QuorrelClosureThreads, DroppedRequestsAndUnloadAnswerZeros) {
  auto state = bind(spec_with({{"pair", CallbackSpec{{Tag::Int32, Tag::Int32}, Tag::Int32, false, false}}}));
  Server server;
  Served served{&server};
  auto pair = reinterpret_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(
      *make_closure(*state, "pair", pair_body, to_server, on_server, &served));
  std::atomic<bool> unloaded{false};
  std::vector<std::thread> threads;
  // Threads and calls count from 1, so the smallest real answer is 100001. With both at 0 the real
  // answer would be 0 and could not be told from a dropped call.
  for (int t = 1; t <= 4; ++t)
    threads.emplace_back([&, t] {
      for (int c = 1; c <= 200; ++c) {
        // Read before the call is made. If it is already true, the unload had finished before the
        // call began and the answer must be zero. Read afterwards, it could also be true for a
        // call that started earlier and was properly answered.
        bool after = unloaded.load();
        std::int32_t got = pair(t, c);
        if (after) EXPECT_EQ(got, 0);
        else EXPECT_TRUE(got == 0 || got == t * 100000 + c);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.drop_everything();  // waiting threads wake with zeros
  soft_unload(*state);
  unloaded = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, when no other thread can raise the count, so the last call must leave
  // it unchanged.
  const int runs = served.runs.load();
  EXPECT_EQ(pair(1, 1), 0);
  EXPECT_EQ(served.runs.load(), runs);
}
