/*
 * Drives the close, tray and quit handling with a window and an app that only record what is asked
 * of them, so that each test can compare the exact calls and their order. The handlers get the
 * window by reference or as a pointer that may be null, and the app as the place where exits and
 * close requests end up. The last two tests check platform helpers: the pixel order of the tray
 * image and running a job on a thread with a chosen stack size.
 */
#include "lib/window_tray.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/stack_thread.hpp"
#include "platform/tray.hpp"

#include <pthread.h>

using pelmar::TrayIconEvent;

namespace {

// An operation is recorded before it fails, so calls lists what was attempted, not what succeeded.
struct FakeWindow final : pelmar::WindowOps {
  std::vector<std::string> calls;
  bool failing = false;
  std::string label() const override { return "main"; }
  pelmar::Status record(const char* op) {
    calls.push_back(op);
    if (failing) return pelmar::fail("nope");
    return {};
  }
  pelmar::Status show() override { return record("show"); }
  pelmar::Status unminimize() override { return record("unminimize"); }
  pelmar::Status set_focus() override { return record("set_focus"); }
  pelmar::Status hide() override { return record("hide"); }
  pelmar::Status minimize() override { return record("minimize"); }
  // Set by the tests alone; show and hide leave it as it is.
  bool visible = true;
  bool is_visible() const override { return visible; }
};

struct RecordingApp final : pelmar::AppHandle {
  std::vector<int> exits;
  std::vector<std::string> closes;
  pelmar::Status close_result;
  bool tray_host = false;
  bool tray_host_present() override { return tray_host; }
  void emit(const std::string&, const nlohmann::json&) override {}
  // Work runs at once on the calling thread, so its effects can be checked as soon as the handler
  // returns.
  void post_to_main(std::function<void()> work) override { work(); }
  void exit(int code) override { exits.push_back(code); }
  void restart() override {}
  pelmar::Status request_close(const std::string& label) override {
    closes.push_back(label);
    return close_result;
  }
};

// The order counts, since the tests compare whole vectors.
const std::vector<std::string> kBringBack{"show", "unminimize", "set_focus"};

}  // namespace

TEST(WindowTray, CloseRequestHidesToTheTray) {
  FakeWindow window;
  RecordingApp app;
  int gateway_stops = 0;
  const std::function<void()> stop_gateway = [&] { ++gateway_stops; };
  EXPECT_TRUE(pelmar::on_close_requested(window, true, app, stop_gateway));
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  window.failing = true;
  EXPECT_TRUE(pelmar::on_close_requested(window, true, app, stop_gateway));  // a failed hide still keeps the window
  EXPECT_TRUE(app.exits.empty());
  EXPECT_EQ(gateway_stops, 0) << "the gateway serves on while the program runs in the tray";
}

TEST(WindowTray, CloseRequestWithoutATrayHostQuitsWithTheGateway) {
  FakeWindow window;
  RecordingApp app;
  std::vector<std::string> order;
  // The callback looks at the recorded exits at the moment it runs, so the string it stores tells
  // which of the two came first.
  const std::function<void()> stop_gateway = [&] { order.push_back(app.exits.empty() ? "gateway before exit" : "gateway after exit"); };
  // The answer is true here as well: the program ends through app.exit and not by letting the
  // window close.
  EXPECT_TRUE(pelmar::on_close_requested(window, false, app, stop_gateway));
  EXPECT_TRUE(window.calls.empty()) << "nothing is hidden that no icon could bring back";
  EXPECT_EQ(order, std::vector<std::string>{"gateway before exit"});
  EXPECT_EQ(app.exits, std::vector<int>{0});
}

TEST(WindowTray, HasTrayHostTellsWhetherTheIconIsShown) {
  RecordingApp app;
  pelmar::Services services;
  // Bound once before the loop, so the second pass shows that the command asks the app at each
  // call and keeps no earlier answer.
  pelmar::bind_window_commands(services, app, {});
  for (bool shown : {false, true}) {
    app.tray_host = shown;
    EXPECT_EQ(pelmar::has_tray_host(app), shown);
    auto answer = services.window.has_tray_host();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, pelmar::CommandValue(shown));
  }
}

TEST(WindowTray, AHiddenWindowComesBackMinimizedWhenTheTrayHostGoes) {
  struct Case {
    bool tray_shown;
    bool visible;
    std::vector<std::string> calls;
  };
  // Only the hidden window that has lost its tray host is touched. A visible one is left alone, as
  // is a hidden one whose icon is still shown.
  const Case cases[] = {
      {false, false, {"show", "minimize"}},
      {false, true, {}},
      {true, false, {}},
      {true, true, {}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.visible = c.visible;
    pelmar::on_tray_host_changed(c.tray_shown, &window);
    EXPECT_EQ(window.calls, c.calls) << c.tray_shown << c.visible;
  }
  pelmar::on_tray_host_changed(false, nullptr);  // no window: nothing happens
}

TEST(WindowTray, OnlyALeftClickReleaseBringsTheWindowBack) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  struct Case {
    TrayIconEvent event;
    bool brings_back;
  };
  // Each further row differs from the first in one member, so each member is shown to matter by
  // itself.
  const Case cases[] = {
      {{K::Click, B::Left, true}, true},       {{K::Click, B::Left, false}, false},  {{K::Click, B::Right, true}, false},
      {{K::Click, B::Middle, true}, false},    {{K::DoubleClick, B::Left, true}, false}, {{K::Enter, B::Left, true}, false},
      {{K::Move, B::Left, true}, false},       {{K::Leave, B::Left, true}, false},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    pelmar::on_tray_icon_event(c.event, &window);
    EXPECT_EQ(window.calls, c.brings_back ? kBringBack : std::vector<std::string>{});
  }
  pelmar::on_tray_icon_event({K::Click, B::Left, true}, nullptr);  // no window: nothing happens
}

TEST(WindowTray, BringBackGoesOnAfterErrors) {
  FakeWindow window;
  window.failing = true;
  // All three steps return an error here, and the later ones are still tried.
  pelmar::bring_back(&window);
  EXPECT_EQ(window.calls, kBringBack);
}

TEST(WindowTray, MenuItems) {
  ASSERT_EQ(pelmar::kTrayMenu.size(), 2u);
  EXPECT_EQ(pelmar::kTrayMenu[0].id, "show");
  EXPECT_EQ(pelmar::kTrayMenu[0].text, "显示主窗口");
  EXPECT_EQ(pelmar::kTrayMenu[1].id, "quit");
  EXPECT_EQ(pelmar::kTrayMenu[1].text, "退出");
  EXPECT_EQ(pelmar::kTrayTooltip, "澜贝");

  FakeWindow window;
  RecordingApp app;
  pelmar::on_tray_menu_event("show", &window, app);
  EXPECT_EQ(window.calls, kBringBack);
  EXPECT_TRUE(app.exits.empty());
  pelmar::on_tray_menu_event("other", &window, app);
  // Item ids are compared with their case, so "Quit" is as unknown as "other".
  pelmar::on_tray_menu_event("Quit", &window, app);
  EXPECT_TRUE(app.exits.empty());
  pelmar::on_tray_menu_event("quit", &window, app);
  EXPECT_EQ(app.exits, std::vector<int>{0});
  // Still the three calls from "show": neither the unknown ids nor "quit" touched the window.
  EXPECT_EQ(window.calls, kBringBack);
}

TEST(WindowTray, Commands) {
  RecordingApp app;
  EXPECT_TRUE(pelmar::close_window(app).has_value());
  EXPECT_EQ(app.closes, std::vector<std::string>{"main"});
  EXPECT_TRUE(app.exits.empty());
  app.close_result = pelmar::fail("cannot close");
  EXPECT_EQ(pelmar::close_window(app).error(), "cannot close");

  std::vector<std::string> order;
  // post_to_main drops its work here, so the expected "exit 0" appears only if quit_app calls exit
  // directly.
  struct OrderApp final : pelmar::AppHandle {
    std::vector<std::string>* order;
    void emit(const std::string&, const nlohmann::json&) override {}
    void post_to_main(std::function<void()>) override {}
    void exit(int code) override { order->push_back("exit " + std::to_string(code)); }
    void restart() override {}
  } quitting;
  // A local class cannot use the enclosing function's local variables, hence the pointer set from
  // outside.
  quitting.order = &order;
  pelmar::quit_app(quitting, [&] { order.push_back("stop gateway"); });
  EXPECT_EQ(order, (std::vector<std::string>{"stop gateway", "exit 0"}));
}

TEST(TrayImage, RgbaBecomesArgbInNetworkOrder) {
  // Two pixels with distinct bytes: 11 22 33 44 has its last byte, the alpha, moved to the front
  // and becomes 44 11 22 33.
  std::string rgba = {'\x11', '\x22', '\x33', '\x44', '\xaa', '\xbb', '\xcc', '\xdd'};
  EXPECT_EQ(pelmar::platform::rgba_to_argb32_be(rgba), (std::string{'\x44', '\x11', '\x22', '\x33', '\xdd', '\xaa', '\xbb', '\xcc'}));
  // Three bytes are no whole pixel, and the result is empty.
  EXPECT_EQ(pelmar::platform::rgba_to_argb32_be("abc"), "");
}

TEST(StackThread, RunsTheJobOnALargeStack) {
  size_t stack = 0;
  bool ran = false;
  // 8u << 20 is 8,388,608 bytes. The job writes to locals of this test, which works because the
  // call returns only after the job has ended.
  auto status = pelmar::platform::run_on_thread_with_stack(8u << 20, "context", [&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread itself, so the size is what the thread really got
    // and not what was asked for.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran = true;
  });
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, 8u << 20);
  // No address space has room for 2^62 bytes; the failure has to come back as a status.
  EXPECT_FALSE(pelmar::platform::run_on_thread_with_stack(size_t{1} << 62, "huge", [] {}).has_value());
}
