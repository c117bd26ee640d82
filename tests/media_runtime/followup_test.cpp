/*
 * Follows media follow-ups, the stored tasks that watch a media job and post its result into a
 * chat session, from registration to the closing message. A test puts a job into the database,
 * registers a follow-up in the store and calls tick(), which reads the job and claims a message on
 * the task. A detached turn then sends that message to the stub model and records the outcome.
 * Since the turn can outlast tick(), tests wait with closed(), progress_idle() or eventually()
 * before they read the result. Holding the model stops a turn between claim and outcome, and the
 * last tests call the text and artifact helpers directly.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "media_runtime/dispatch_world.h"
#include "media_runtime/followup/followup_notify.h"
#include "runtime/media_followup/followup_record.h"
#include "media_runtime/followup/followup_tick.h"
#include "persistence/store_access.h"
#include "support/fake_chat_provider.h"

namespace vantor::media_runtime::followup::followup_tests {

using dispatch_world::DispatchSeed;
using dispatch_world::DispatchWorld;
using runtime_records::RuntimeTask;

// The stub model of the follow-up turns, the chat provider the state's settings name:
// remembers every message it was sent and answers "ok", or fails while `failing` is set, or holds the turn while `held`.
class FollowupModel {
 public:
  explicit FollowupModel(AppState& state)
      : provider_(state, [this](const testing::ProviderCall& call) -> Result<std::string> {
          std::unique_lock lock(mutex_);
          // Recorded before the wait, so a test can see that a held turn has arrived.
          messages_.push_back(call.message);
          // The wait gives up the mutex, so messages(), set_failing() and release() can be called
          // while a turn is held.
          released_.wait(lock, [this] { return !held_; });
          // Read after the wait: set_failing(true) followed by release() makes a turn fail that
          // was already held.
          if (failing_) return fail("model unavailable");
          return std::string("ok");
        }) {}
  // A test that stops early must not leave a turn waiting forever.
  ~FollowupModel() { release(); }

  // Returns a copy, so the list can be looked through while turns go on adding to it.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Wakes every held turn, after the lock is dropped so that they can take it at once.
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::string> messages_;
  bool failing_ = false;
  bool held_ = false;
  // Declared last, so it is built after the mutex, the condition variable and the flags its
  // callback uses, and destroyed before them.
  testing::FakeChatProvider provider_;
};

Json followup_model_settings() {
  return Json{{"api_endpoint", "http://127.0.0.1:9/v1"}, {"model_name", "test-model"}};
}

// Adds a chat session and access to follow-up tasks to the dispatch world. Tasks and traces are
// handed out as copies taken under store access, so a test can inspect them while a detached turn
// changes the store; a copy has to be fetched again to see a later state.
class FollowupWorld : public DispatchWorld {
 public:
  FollowupWorld() : DispatchWorld(followup_model_settings()) {
    (void)persistence::with_store_mut(*state, [](store::AppStore& store) {
      // Every follow-up in these tests is registered for this session, and the model's answers are
      // stored under its id.
      store::ChatSessionRecord session;
      session.id = "s1";
      session.title = "chat";
      session.created_at = "100";
      session.updated_at = "100";
      store.chat_sessions.push_back(session);
    });
  }

  // A failed registration is reported here and gives an empty id; the test itself goes on.
  std::string register_followup(const std::string& job_id, const std::string& kind, std::uint64_t count) {
    auto summary = runtime::media_followup::spawn_media_job_followup_for_kind(*app, "default", "s1", job_id, kind, count);
    EXPECT_TRUE(summary) << summary.error();
    return summary ? (*summary)["taskId"].get<std::string>() : "";
  }

  RuntimeTask task(const std::string& task_id) {
    return *persistence::with_store(*state, [&](const store::AppStore& store) {
      for (const auto& task : store.runtime_tasks) {
        if (task.id == task_id) return task;
      }
      // An unknown id gives a default task, so the caller's comparison fails instead of reading a
      // missing entry.
      return RuntimeTask{};
    });
  }

  // Edits the stored task in place. Tests use it to move start and retry times instead of waiting
  // for them. An unknown id changes nothing.
  void change_task(const std::string& task_id, const std::function<void(RuntimeTask&)>& change) {
    (void)persistence::with_store_mut(*state, [&](store::AppStore& store) {
      for (auto& task : store.runtime_tasks) {
        if (task.id == task_id) change(task);
      }
    });
  }

  // Event types in the order they were stored, so back() is the latest one for the task.
  std::vector<std::string> trace_types(const std::string& task_id) {
    return *persistence::with_store(*state, [&](const store::AppStore& store) {
      std::vector<std::string> types;
      for (const auto& trace : store.runtime_task_traces) {
        if (trace.task_id == task_id) types.push_back(trace.event_type);
      }
      return types;
    });
  }

  // A job of `kind` in `status` with `outputs` image artifacts, each with a title and
  // an absolute path.
  void job_with_outputs(const std::string& job_id, const std::string& status, int outputs,
                        const std::string& kind = "image") {
    insert(DispatchSeed{.job_id = job_id, .kind = kind, .status = status});
    auto connection = db();
    for (int i = 1; i <= outputs; ++i) {
      // Numbering starts at 1: the first artifact is "cat 1" at /ws/media/generated/1.png. Only
      // rows are written, no image files. A failed ASSERT leaves just this helper; the test is
      // marked failed but its caller carries on.
      ASSERT_TRUE(insert_artifact_with_connection(*connection, job_id, "media", "generated/" + std::to_string(i) + ".png",
                                                  "/ws/media/generated/" + std::to_string(i) + ".png", "image/png",
                                                  std::nullopt, Json{{"title", "cat " + std::to_string(i)}}));
    }
  }

  // Success means that the pass over the follow-ups went through, not that a message has been
  // delivered.
  Result<void> tick() { return tick_media_followups(*app, *state); }

  // Waits for the detached notification tasks that the test started.
  bool eventually(const std::function<bool()>& condition) {
    // The steady clock keeps the 10 second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
  }

  // Both endings count as closed, so tests that care which one it was check the status afterwards.
  bool closed(const std::string& task_id) {
    return eventually([&] {
      const std::string status = task(task_id).status;
      return status == "completed" || status == "failed";
    });
  }

  // The progress status returns to "idle" after a failed turn as well as after a delivered one, so
  // this tells only that no progress message is under way.
  bool progress_idle(const std::string& task_id) {
    return eventually([&] {
      const auto metadata = task(task_id).metadata;
      return metadata && (*metadata)["progressNotificationStatus"] == "idle";
    });
  }
};

// ---------------------------------------------------------------- registration

TEST(MediaFollowupRegistration, KindsAndCountsAreNormalizedIntoTheTaskAndItsSummary) {
  struct Case {
    std::string kind;
    std::uint64_t count;
    std::string followup_kind;
    std::uint64_t expected;
    std::uint64_t image_count;
    std::string title;
  };
  // The kind is trimmed but its case matters: " video " is a video, while "VIDEO" matches nothing
  // and becomes an image, as does "video_sequence". "voice_clone" counts as audio. A count of 0 is
  // raised to 1.
  for (const auto& c : {Case{" video ", 0, "video", 1, 0, "视频结果回传 · 1 条"},
                        Case{"voice_clone", 2, "audio", 2, 0, "音频结果回传 · 2 段"},
                        Case{"VIDEO", 4, "image", 4, 4, "图片结果回传 · 4 张"},
                        Case{"video_sequence", 3, "image", 3, 3, "图片结果回传 · 3 张"}}) {
    FollowupWorld world;
    auto summary = runtime::media_followup::spawn_media_job_followup_for_kind(*world.app, "default", "s1", "job-1", c.kind, c.count);
    ASSERT_TRUE(summary) << summary.error();
    const std::string task_id = (*summary)["taskId"];
    // Compares the whole object, so a field added to the summary or dropped from it fails the test
    // too.
    EXPECT_EQ(*summary, (Json{{"success", true}, {"taskId", task_id}, {"status", "running"}, {"jobId", "job-1"},
                              {"kind", c.followup_kind}, {"expectedCount", c.expected}, {"taskType", "media-followup"}}))
        << c.kind;
    const RuntimeTask task = world.task(task_id);
    EXPECT_EQ(task.task_type, "media-followup");
    EXPECT_EQ(task.owner_session_id, "s1");
    EXPECT_EQ(task.current_node, "execute_tools");
    const Json& metadata = *task.metadata;
    EXPECT_EQ(metadata["title"], c.title) << c.kind;
    // Follows the expected count for images and is 0 for the other kinds.
    EXPECT_EQ(metadata["imageCount"], c.image_count) << c.kind;
    EXPECT_EQ(metadata["notificationStatus"], "idle");
    EXPECT_EQ(metadata["progressNotifiedCount"], 0);
    for (const auto& node : task.graph) {
      if (node.id == "plan") {
        EXPECT_EQ(node.status, "completed");
      }
      if (node.id == "execute_tools") {
        EXPECT_EQ(node.status, "running");
      }
    }
    EXPECT_EQ(world.trace_types(task_id), (std::vector<std::string>{"created", "media-followup.started"}));
  }
  EXPECT_EQ(runtime::media_followup::kind_label("image"), "图片");
  EXPECT_EQ(runtime::media_followup::kind_label(" audio"), "音频");
}

TEST(MediaFollowupRegistration, ABrokenStoreLockRegistersNothing) {
  FollowupWorld world;
  // An exception thrown inside store access reaches the caller and leaves the lock marked as
  // broken. The registration after it must then return an error, not throw or store a task.
  EXPECT_THROW((void)world.state->store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  auto summary = runtime::media_followup::spawn_media_job_followup_for_kind(*world.app, "default", "s1", "job-1", "image", 1);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "状态锁已损坏");
}

// ---------------------------------------------------------------- the whole road

TEST(MediaFollowupTick, AnAgentStartedJobPostsOneGalleryAndTheNextTickPostsNothing) {
  FollowupWorld world;
  // Declared after the world, so it is destroyed first: its destructor lets go of a held turn
  // while the state still exists.
  FollowupModel model(*world.state);
  world.job_with_outputs("job-1", "completed", 2);
  const std::string task_id = world.register_followup("job-1", "image", 2);

  ASSERT_TRUE(world.tick());
  // The first result has to be closed before the next ticks, so that these meet a finished
  // follow-up and show that it is not picked up again.
  ASSERT_TRUE(world.closed(task_id));
  ASSERT_TRUE(world.tick());
  ASSERT_TRUE(world.tick());

  ASSERT_EQ(model.messages().size(), 1u);
  const std::string message = model.messages().front();
  EXPECT_NE(message.find("jobId: job-1"), std::string::npos) << message;
  // One message holds both images, in the order of the artifacts, each labelled with its stored
  // title.
  EXPECT_NE(message.find("最终回复：\n图片已生成完成。\n\n![cat 1](<file:///ws/media/generated/1.png>)\n\n"
                         "![cat 2](<file:///ws/media/generated/2.png>)"),
            std::string::npos)
      << message;

  const RuntimeTask task = world.task(task_id);
  EXPECT_EQ(task.status, "completed");
  EXPECT_EQ(task.last_error, std::nullopt);
  EXPECT_EQ((*task.metadata)["notificationStatus"], "sent");
  EXPECT_EQ((*task.metadata)["latestText"], "图片生成完成，结果已回传到聊天。");
  ASSERT_EQ(task.artifacts.size(), 2u);
  EXPECT_EQ(task.artifacts[0].type, "generated-image");
  EXPECT_EQ(task.artifacts[1].label, "cat 2");
  ASSERT_FALSE(task.checkpoints.empty());
  EXPECT_EQ(task.checkpoints.back().type, "media-followup.completed");
  // The closing checkpoint counts the artifacts that were delivered.
  EXPECT_EQ((*task.checkpoints.back().payload)["artifactCount"], 2);
  // The chat holds the agent's answer to the bridge message.
  const bool answered = *persistence::with_store(*world.state, [](const store::AppStore& store) {
    for (const auto& m : store.chat_messages) {
      if (m.session_id == "s1" && m.role == "assistant" && m.content == "ok") return true;
    }
    return false;
  });
  EXPECT_TRUE(answered);
}

TEST(MediaFollowupTick, TwoTicksAtOnceClaimTheResultOnce) {
  FollowupWorld world;
  FollowupModel model(*world.state);
  world.job_with_outputs("job-1", "completed", 1);
  const std::string task_id = world.register_followup("job-1", "image", 1);
  // Four threads count themselves in and spin until all have arrived, so their ticks overlap as
  // far as possible. Only one of them may claim the result.
  std::atomic<int> started{0};
  std::vector<std::thread> ticks;
  for (int i = 0; i < 4; ++i) {
    ticks.emplace_back([&] {
      ++started;
      while (started.load() < 4) std::this_thread::yield();
      EXPECT_TRUE(world.tick());
    });
  }
  for (auto& t : ticks) t.join();
  ASSERT_TRUE(world.closed(task_id));
  EXPECT_EQ(model.messages().size(), 1u);
}

TEST(MediaFollowupTick, TheClaimIsInTheStoreFileBeforeTheChatHearsOfIt) {
  FollowupWorld world;
  FollowupModel model(*world.state);
  // Held before the tick, so the turn cannot finish and overwrite the claimed status before the
  // file is read.
  model.hold();
  world.job_with_outputs("job-1", "completed", 1);
  const std::string task_id = world.register_followup("job-1", "image", 1);
  ASSERT_TRUE(world.tick());
  // Once the model has the message, the claim must already be on disk. Reading the file earlier
  // would prove nothing about the order.
  ASSERT_TRUE(world.eventually([&] { return model.messages().size() == 1; }));
  // What a restart would load now: the follow-up is no longer watched.
  std::ifstream file(world.state->store_path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file's text is in memory by now, so the turn can go on before the checks.
  model.release();
  // Parsing without exceptions turns a broken file into a value that is not an object. The status
  // then stays empty and the comparison below fails with a readable message.
  const Json saved = Json::parse(text, nullptr, false);
  std::string saved_status;
  if (saved.is_object() && saved.contains("runtimeTasks")) {
    for (const auto& task : saved["runtimeTasks"]) {
      if (task["id"] == task_id) saved_status = task["status"];
    }
  }
  EXPECT_EQ(saved_status, "notifying");
  ASSERT_TRUE(world.closed(task_id));
}

// ---------------------------------------------------------------- decisions and texts

TEST(MediaFollowupTick, EndedJobsPostTheirResultText) {
  struct Case {
    std::string name;
    std::string status;
    int outputs;
    std::string extra_sql;  // run against the job after it is stored
    // The count the follow-up is registered with, which may be higher than the number of outputs
    // stored.
    std::uint64_t expected;
    std::string kind;
    std::string reply;
  };
  // Opening words of the message for a job that delivered nothing. It is looked for only in those
  // cases.
  const std::string failure_prefix =
      "不要提到后台任务、session bridge、系统提示或内部轮询。请直接把下面内容作为你对用户的最终回复，保持中文，不要放进代码块。";
  // The reply depends on status and outputs together. A completed job with 1 of 3 images is
  // reported as done, but one with no output as not finished. A failed job with 2 of 4 is reported
  // as partly done, with its images. The reason comes from the result's error or the attempt's
  // last error, and a general text stands in when there is neither.
  for (const auto& c : std::vector<Case>{
           {"completed short of expected", "completed", 1, "", 3, "image", "图片已生成完成。\n\n![cat 1]"},
           {"completed without outputs", "completed", 0, "", 1, "image",
            "图片生成未完成：图片任务完成，但没有产出可展示产物。"},
           {"dead lettered without a text", "dead_lettered", 0, "", 1, "image", "图片生成未完成：媒体生成失败"},
           {"failed with the attempt's error", "failed", 0,
            "UPDATE media_job_attempts SET last_error = 'provider said no'", 1, "video",
            "视频生成未完成：provider said no"},
           {"failed after two of four", "failed", 2, "UPDATE media_jobs SET result_json = '{\"error\":\"quota\"}'", 4,
            "image", "图片生成部分完成：已生成 2/4 张。剩余图片未完成：quota\n\n![cat 1]"},
       }) {
    FollowupWorld world;
    FollowupModel model(*world.state);
    world.job_with_outputs("job-1", c.status, c.outputs);
    // The statements have no WHERE clause; each case has a world of its own with a single job, so
    // no other job is touched.
    if (!c.extra_sql.empty()) world.execute(c.extra_sql);
    // The job row keeps the helper's default kind, "image", even in the video case. The wording of
    // the reply therefore comes from the kind given here.
    const std::string task_id = world.register_followup("job-1", c.kind, c.expected);
    // An announced count as high as the outputs keeps the progress path out of the way.
    world.change_task(task_id, [&](RuntimeTask& t) { (*t.metadata)["progressNotifiedCount"] = c.outputs; });
    ASSERT_TRUE(world.tick()) << c.name;
    ASSERT_TRUE(world.closed(task_id)) << c.name;
    ASSERT_EQ(model.messages().size(), 1u) << c.name;
    EXPECT_NE(model.messages()[0].find("最终回复：\n" + c.reply), std::string::npos) << c.name << "\n"
                                                                                   << model.messages()[0];
    // The partly done reply also contains the word for "not finished", so it has to be ruled out
    // by its own word.
    if (c.reply.find("未完成") != std::string::npos && c.reply.find("部分") == std::string::npos) {
      EXPECT_NE(model.messages()[0].find(failure_prefix), std::string::npos) << c.name;
    }
    // A failure notice that reached the chat closes the follow-up as delivered.
    EXPECT_EQ(world.task(task_id).status, "completed") << c.name;
    EXPECT_EQ(world.task(task_id).last_error, std::nullopt) << c.name;
  }
}

TEST(MediaFollowupTick, RunningJobsWaitUntilTheHourIsUpAndMissingJobsToo) {
  FollowupWorld world;
  FollowupModel model(*world.state);
  world.job_with_outputs("job-1", "queued", 0);
  const std::string queued = world.register_followup("job-1", "video", 1);
  // No job is stored under this id. The follow-up is expected to wait for it just as it does for a
  // queued one.
  const std::string missing = world.register_followup("job-gone", "image", 1);
  ASSERT_TRUE(world.tick());
  EXPECT_TRUE(model.messages().empty());
  EXPECT_EQ(world.task(queued).status, "running");

  for (const auto& id : {queued, missing}) {
    // Moves the start back by exactly the limit. By the next tick the age is at least that much,
    // and reaching the limit already counts as a timeout.
    world.change_task(id, [](RuntimeTask& t) { t.created_at = now_i64() - kFollowupTimeoutMs; });
  }
  ASSERT_TRUE(world.tick());
  ASSERT_TRUE(world.closed(queued));
  ASSERT_TRUE(world.closed(missing));
  auto messages = model.messages();
  ASSERT_EQ(messages.size(), 2u);
  // Each follow-up's turn runs on a task of its own, so the two may reach the model in
  // either order.
  if (messages[0].find("jobId: job-1\n") == std::string::npos) std::swap(messages[0], messages[1]);
  EXPECT_NE(messages[0].find("jobId: job-1\n"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("最终回复：\n视频生成未完成：等待视频生成超时（60 分钟）"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("jobId: job-gone\n"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find("最终回复：\n图片生成未完成：等待图片生成超时（60 分钟）"), std::string::npos) << messages[1];
}

TEST(MediaFollowupTick, AnUnreadableJobDatabaseEndsTheFollowupWithTheReadError) {
  FollowupWorld world;
  FollowupModel model(*world.state);
  // With the chat turn failing as well there are two errors, and the test can tell which one the
  // follow-up keeps.
  model.set_failing(true);
  const std::string task_id = world.register_followup("job-1", "image", 1);
  // A workspace folder that is a file: the job database cannot be opened.
  std::filesystem::create_directories(world.home.home());
  std::ofstream(world.home.home() / "blocked") << "x";
  (void)persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    // Changed after registration, so the follow-up is already stored when its job can no longer be
    // read.
    store.settings["workspace_dir"] = (world.home.home() / "blocked").string();
  });
  ASSERT_TRUE(world.tick());
  ASSERT_TRUE(world.closed(task_id));
  ASSERT_EQ(model.messages().size(), 1u);
  // Compared only as far as the colon, since the rest is the database's own error text.
  EXPECT_NE(model.messages()[0].find("最终回复：\n图片生成未完成：读取图片任务状态失败："), std::string::npos);
  const RuntimeTask task = world.task(task_id);
  // The turn failed: the follow-up fails with the database error, not the model's.
  EXPECT_EQ(task.status, "failed");
  ASSERT_TRUE(task.last_error);
  EXPECT_NE(*task.last_error, "model unavailable");
  EXPECT_FALSE(task.last_error->empty());
  EXPECT_EQ((*task.metadata)["latestText"], "图片任务已结束，但回传聊天失败。");
  // A failed follow-up closes without the artifact count that a delivered one puts in its
  // checkpoint.
  EXPECT_EQ(task.checkpoints.back().payload, std::nullopt);
}

TEST(MediaFollowupTick, ProgressIsClaimedOnceAndRetriedAfterAFailedTurn) {
  FollowupWorld world;
  FollowupModel model(*world.state);
  model.hold();
  // An unfinished job with 2 of 3 images: too early for a result, but enough for a progress
  // message.
  world.job_with_outputs("job-1", "submitting", 2);
  const std::string task_id = world.register_followup("job-1", "image", 3);

  ASSERT_TRUE(world.tick());
  ASSERT_TRUE(world.eventually([&] { return model.messages().size() == 1; }));
  // While the progress message is under way no other message starts.
  ASSERT_TRUE(world.tick());
  EXPECT_EQ(model.messages().size(), 1u);
  EXPECT_EQ((*world.task(task_id).metadata)["latestText"], "已生成 2/3 张，准备回传进度。");
  EXPECT_NE(model.messages()[0].find("生成后台进度回传。"), std::string::npos);
  EXPECT_NE(model.messages()[0].find("最终回复：\n已生成 2/3 张。\n\n![cat 1]"), std::string::npos);

  // Set while the turn is still held, so it fails as soon as it is released.
  model.set_failing(true);
  // Taken before the release, which makes it a lower bound: the retry time is computed later and
  // cannot be earlier than this plus the delay.
  const std::int64_t before = now_i64();
  model.release();
  ASSERT_TRUE(world.progress_idle(task_id));
  Json metadata = *world.task(task_id).metadata;
  // The count stays at 0 after the failure. That is what lets the same 2 images be announced
  // again.
  EXPECT_EQ(metadata["progressNotifiedCount"], 0);
  EXPECT_GE(metadata["progressRetryNotBefore"].get<std::int64_t>(), before + kProgressRetryDelayMs);
  EXPECT_EQ(metadata["latestText"], "进度回传失败（2/3 张），稍后重试。");
  // The retry time lies ahead: no new progress message yet.
  ASSERT_TRUE(world.tick());
  EXPECT_EQ(model.messages().size(), 1u);

  model.set_failing(false);
  // Puts the retry time in the past instead of waiting out the delay.
  world.change_task(task_id, [](RuntimeTask& t) { (*t.metadata)["progressRetryNotBefore"] = 0; });
  ASSERT_TRUE(world.tick());
  // Waits for the count rather than for "idle", because the failed attempt left the status idle
  // too. The count reaches 2 only when the message was delivered.
  ASSERT_TRUE(world.eventually([&] {
    return (*world.task(task_id).metadata)["progressNotifiedCount"] == 2;
  }));
  metadata = *world.task(task_id).metadata;
  EXPECT_EQ(metadata["latestText"], "已回传进度 2/3 张。");
  EXPECT_EQ(metadata["progressRetryNotBefore"], 0);
  EXPECT_EQ(world.trace_types(task_id).back(), "media-followup.progress.sent");
  ASSERT_TRUE(world.progress_idle(task_id));
  // The same count is not announced again.
  ASSERT_TRUE(world.tick());
  // The failed message and its retry make two; the last tick added none.
  EXPECT_EQ(model.messages().size(), 2u);
}

TEST(MediaFollowupNotify, ALateProgressOutcomeLeavesAClosedFollowupAlone) {
  FollowupWorld world;
  const std::string task_id = world.register_followup("job-1", "image", 4);
  // The follow-up is closed first and the outcome of a progress turn for 2 of 4 images arrives
  // afterwards. Both functions are called directly, so the order does not depend on threads.
  finish_media_followup_task(*world.state, task_id, "completed", "图片生成完成，结果已回传到聊天。", std::nullopt,
                             std::nullopt);
  finish_media_followup_progress_notification(*world.state, task_id, 2, 4, "image", std::nullopt);
  const RuntimeTask task = world.task(task_id);
  EXPECT_EQ(task.status, "completed");
  EXPECT_EQ((*task.metadata)["latestText"], "图片生成完成，结果已回传到聊天。");
  // Status, text and count stay as the closing left them. The trace is still written, so the late
  // delivery remains on record.
  EXPECT_EQ((*task.metadata)["progressNotifiedCount"], 0);
  EXPECT_EQ(world.trace_types(task_id).back(), "media-followup.progress.sent");
}

// ---------------------------------------------------------------- gallery and labels

TEST(MediaFollowupGallery, LinksLabelsAndKinds) {
  // One artifact for each rule: a preview URL to be trimmed and a title with brackets; a blank
  // metadata title beside one of its own; only a relative path; a file URL that is used as it is;
  // and an absolutePath that is not absolute.
  const std::vector<Json> artifacts{
      Json{{"previewUrl", " https://cdn.example/a.png "}, {"metadata", {{"title", "a [draft]"}}}},
      Json{{"absolutePath", "/m/b c.png"}, {"metadata", {{"title", "  "}}}, {"title", "own"}},
      Json{{"relativePath", "nowhere.png"}},
      Json{{"previewUrl", "file:///m/d.png"}, {"title", "d"}},
      Json{{"absolutePath", "relative/e.png"}},
  };
  // Brackets become spaces, since they would end the label early, and a space in a path becomes
  // %20. The blank metadata title leads to a numbered label, not to "own". The third artifact has
  // nothing to link to and is left out, but numbers follow the input position, so the last label
  // says 5.
  EXPECT_EQ(markdown_gallery_from_artifacts("image", artifacts),
            "![a  draft ](<https://cdn.example/a.png>)\n\n"
            "![生成图片 2](<file:///m/b%20c.png>)\n\n"
            "![d](<file:///m/d.png>)\n\n"
            "![生成图片 5](<relative/e.png>)");
  // Videos become plain links; the leading exclamation mark is for images.
  EXPECT_EQ(markdown_gallery_from_artifacts("video", {artifacts[3]}), "[d](<file:///m/d.png>)");
  EXPECT_EQ(markdown_gallery_from_artifacts("image", {}), "");

  const std::string video = build_success_bridge_message("video", "job-9", {artifacts[3]});
  // The whole message is compared, so a change to any of the instructions to the model has to be
  // made here too.
  EXPECT_EQ(video,
            "你正在处理一个视频生成后台回传任务。不要提到后台任务、session bridge、系统提示或内部轮询。"
            "请直接把下面内容作为你对用户的最终回复，保持中文、保持 Markdown 视频链接或文件链接语法，不要放进代码块。"
            "\n\njobId: job-9\n\n最终回复：\n视频已生成完成。\n\n[d](<file:///m/d.png>)");
}

TEST(MediaFollowupNotify, RuntimeArtifactsAreTypedByTheJobKind) {
  // The second item has neither title nor path, to show what is filled in for them.
  const Json items = Json::array({Json{{"absolutePath", "/m/1.mp4"}, {"title", "first"}}, Json{{"kind", "media"}}});
  struct Case {
    Json kind;
    std::string type;
  };
  // "video_sequence" and a null kind both give images, in line with how a follow-up's kind is
  // settled at registration.
  for (const auto& c : {Case{"video", "generated-video"}, Case{"audio", "generated-audio"},
                        Case{"video_sequence", "generated-image"}, Case{nullptr, "generated-image"}}) {
    const auto artifacts = runtime_artifacts_from_projection(Json{{"kind", c.kind}, {"artifacts", items}});
    ASSERT_EQ(artifacts.size(), 2u);
    EXPECT_EQ(artifacts[0].type, c.type) << c.kind;
    EXPECT_EQ(artifacts[0].label, "first");
    EXPECT_EQ(artifacts[0].path, "/m/1.mp4");
    // The numbered label uses the image wording for all four kinds, video and audio included.
    EXPECT_EQ(artifacts[1].label, "生成图片 2");
    EXPECT_EQ(artifacts[1].path, std::nullopt);
    // The whole item is kept as metadata, so fields without a place of their own are not lost.
    EXPECT_EQ(artifacts[1].metadata, items[1]);
  }
  // A null projection gives an empty list, not an error.
  EXPECT_TRUE(runtime_artifacts_from_projection(Json(nullptr)).empty());
}

}  // namespace vantor::media_runtime::followup::followup_tests
