// What a model request waits for before it leaves: held work (a question's save) lets
// the requests go once the question is in the files, while its rest goes on; the end
// of the application state waits for all of it.
#include "llm_transport/requests_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantor::llm_transport {
namespace {

TEST(RequestsWait, ARequestGoesOnceTheWorkLetsItAndTheEndWaitsForTheRest) {
  std::promise<void> rest;
  std::shared_future<void> rest_may_go = rest.get_future().share();
  std::atomic<bool> ended{false};
  std::promise<void> begun;
  run_before_model_requests([rest_may_go, &ended, &begun](const LetRequestsGo& let_go) {
    begun.set_value();
    let_go();
    rest_may_go.wait();
    ended = true;
  });
  // Begun on the pool (a waiter that found it not begun would run all of it itself).
  begun.get_future().wait();
  // The request does not wait for the rest, which is still held up here.
  wait_before_model_request();
  EXPECT_FALSE(ended.load());
  auto end = std::async(std::launch::async, [] { wait_for_held_work(); });
  EXPECT_EQ(end.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  rest.set_value();
  end.get();
  EXPECT_TRUE(ended.load());
}

TEST(RequestsWait, WorkThatNeverLetsTheRequestsGoHoldsThemToItsEnd) {
  // Each case: whether the work throws, and whether a second job is held behind it.
  for (const bool throws : {false, true}) {
    std::atomic<int> done{0};
    std::promise<void> release;
    std::shared_future<void> may_end = release.get_future().share();
    run_before_model_requests([may_end, &done, throws](const LetRequestsGo&) {
      may_end.wait();
      ++done;
      if (throws) throw std::runtime_error("write failed");
    });
    run_before_model_requests([&done](const LetRequestsGo& let_go) {
      ++done;
      let_go();
    });
    auto request = std::async(std::launch::async, [&done] {
      wait_before_model_request();
      return done.load();
    });
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << throws;
    release.set_value();
    EXPECT_EQ(request.get(), 2) << throws;
    wait_for_held_work();
  }
}

}  // namespace
}  // namespace vantor::llm_transport
