/*
 * Passes the job by pointer to a pthread with the requested stack size, then blocks until it
 * returns.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

namespace pelmar::platform {

namespace {

struct Job {
  const std::function<void()>* run;
  std::string name;
};

void* start(void* data) {
  auto* job = static_cast<Job*>(data);
  // Thread names are limited to 15 bytes.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  (*job->run)();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, const std::function<void()>& job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread");
  // Stays on the caller's stack: the join below keeps it and the job alive while the thread uses
  // them.
  Job data{&job, name};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Skipped when the size was rejected; the attributes are destroyed either way.
  if (rc == 0) rc = pthread_create(&thread, &attr, start, &data);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("unable to create thread");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace pelmar::platform
