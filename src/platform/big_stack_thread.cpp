/*
 * Runs a callable on one pthread whose attributes carry the requested stack size. The caller's
 * stack holds the job record that both threads use without a lock: the new thread fills in
 * `failure`, and the caller reads it only after the join.
 */
#include "platform/big_stack_thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

#include "base/io_error.h"

namespace vantor::platform {

namespace {

struct ThreadJob {
  std::function<void()> body;
  std::exception_ptr failure;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  // An exception leaving the thread's start function would terminate the process, so it is stored
  // for the caller.
  try {
    job->body();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

std::string system_error_text(int code) {
  return io_error_text(std::error_code(code, std::generic_category()));
}

}  // namespace

Result<void> run_joined_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) return fail(system_error_text(rc));
  if (int rc = pthread_attr_setstacksize(&attributes, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attributes);
    return fail(system_error_text(rc));
  }
  ThreadJob job{std::move(body), nullptr};
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &run_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return fail(system_error_text(created));
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

}  // namespace vantor::platform
