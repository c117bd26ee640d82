/*
 * Checks post package bindings, platform variants and write proposals, partly through helper
 * functions and partly through the channels. Bindings live in bindings.json inside the package;
 * saving a variant writes variants/<key>.md and registers the same key under targets, so the
 * normalised platform key decides both the file and the entry. Proposals live in the app store
 * instead, matched by normalised manuscript path, and accepting one writes the manuscript and then
 * drops the proposal. As elsewhere in these tests, a refusal is a successful call with
 * refused(...) as its JSON, and an error is a failed result.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/package_bindings.h"
#include "manuscripts/write_proposal_store.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// The document answered for a package without bindings.json, and the one written when an update
// brings no bindings.
Json posts_empty_bindings() {
  return Json{{"inspirations", Json::array()},
              {"media", Json::array()},
              {"publishedPosts", Json::array()},
              {"sources", Json::array()},
              {"targets", Json::array()}};
}

// A post package "p" with a manifest of the given content.
void posts_write_package(const ManuscriptsWorld& w, const std::string& folder, const Json& manifest) {
  // The manifest is written just as given, with no kind filled in, because the tests depend on
  // which of "kind" and "packageKind" it holds.
  w.write(folder + "/manifest.json", manifest.dump());
  w.write(folder + "/content.md", "# Post\n");
}

TEST(PostsBindings, PlatformKeysFoldSeparatorsAndRefuseEmptyResults) {
  struct Case {
    std::string raw, key;
  };
  // The first case shows the steps: letters are lower-cased, the space becomes a hyphen, the
  // underscore stays, and the marks and spaces at the ends vanish. A run of separators gives one
  // hyphen, and hyphens at either end are dropped, so "../x" becomes plain "x", which matters
  // because the key is used as a file name. Bytes that are not valid UTF-8 act as separators too.
  // The literal "a\xff\xfe" "b" is split because the hex escape would otherwise take in the b.
  for (const Case& c : {Case{"  Xiao Hong_Shu!! ", "xiao-hong_shu"}, Case{"WeChat--Official", "wechat-official"},
                        Case{"-a-", "a"}, Case{"抖音Douyin", "抖音douyin"}, Case{"a 抖音 b", "a-抖音-b"},
                        // Platforms named in Chinese keep their names, and two of them stay apart.
                        Case{"小红书", "小红书"}, Case{"小红书 v2", "小红书-v2"}, Case{"抖音\u3000v2", "抖音-v2"},
                        Case{"小红书／笔记。", "小红书-笔记"}, Case{"../x", "x"}, Case{"a\xff\xfe" "b", "a-b"}}) {
    auto key = normalize_post_platform(c.raw);
    ASSERT_TRUE(key) << c.raw;
    EXPECT_EQ(*key, c.key) << c.raw;
  }
  // When nothing but separators and punctuation was given, full-width marks included, no key is
  // left. That is an error, since a variant file could not be named after it.
  for (std::string_view raw : {"", "   ", "。，！", "!!--??"}) {
    auto key = normalize_post_platform(raw);
    ASSERT_FALSE(key) << raw;
    EXPECT_EQ(key.error().message(), "platform is required");
  }
}

TEST(PostsBindings, TargetsAreUpsertedByPlatform) {
  // A value that is no object is replaced by the whole default document before the target is
  // added.
  Json bindings = "not an object";
  upsert_post_target(bindings, "x", "variants/x.md");
  Json expected = posts_empty_bindings();
  expected["targets"] = Json::array({{{"platform", "x"}, {"status", "draft"}, {"variantPath", "variants/x.md"}}});
  EXPECT_EQ(bindings, expected);

  // Here just "targets" has the wrong type, an object where a list belongs. That one key is
  // replaced by a new list, and the unrelated "extra" stays.
  bindings = Json{{"targets", {{"oops", 1}}}, {"extra", true}};
  upsert_post_target(bindings, "x", "variants/x.md");
  EXPECT_EQ(bindings["targets"], expected["targets"]);
  EXPECT_EQ(bindings["extra"], true);

  // An update changes the variant path but keeps a status that is already there, so "published"
  // survives. The entry for y has no status and gets "draft". Both keep their places in the list,
  // although y is updated first.
  bindings["targets"][0]["status"] = "published";
  bindings["targets"].push_back({{"platform", "y"}});
  upsert_post_target(bindings, "y", "variants/y.md");
  upsert_post_target(bindings, "x", "variants/x2.md");
  EXPECT_EQ(bindings["targets"],
            Json::array({{{"platform", "x"}, {"status", "published"}, {"variantPath", "variants/x2.md"}},
                         {{"platform", "y"}, {"status", "draft"}, {"variantPath", "variants/y.md"}}}));
}

TEST(PostsBindings, OnlyPostPackagesPass) {
  ManuscriptsWorld w;
  // The key "kind" decides as soon as it is present, even when it is null, and "packageKind"
  // counts just where "kind" is absent. The comparison is exact, so "Post" does not pass.
  posts_write_package(w, "post", {{"kind", "post"}});
  posts_write_package(w, "legacy", {{"packageKind", "post"}});
  posts_write_package(w, "article", {{"kind", "article"}, {"packageKind", "post"}});
  posts_write_package(w, "capital", {{"kind", "Post"}});
  posts_write_package(w, "nullkind", {{"kind", nullptr}, {"packageKind", "post"}});
  // A manifest that cannot be parsed still marks the folder as a package, so its error is about
  // the kind. The plain folder has no manifest and is not a package at all.
  w.write("broken/manifest.json", "{");
  w.write("plain/a.md", "a");
  struct Case {
    std::string folder;
    std::string error;  // empty: accepted
  };
  for (const Case& c : {Case{"post", ""}, Case{"legacy", ""}, Case{"article", "Only post packages are supported"},
                        Case{"capital", "Only post packages are supported"},
                        Case{"nullkind", "Only post packages are supported"},
                        Case{"broken", "Only post packages are supported"}, Case{"plain", "Not a manuscript package"},
                        Case{"missing", "Not a manuscript package"}}) {
    auto checked = require_post_package(w.root() / c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.folder << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.folder;
      EXPECT_EQ(checked.error().message(), c.error) << c.folder;
    }
  }
}

TEST(PostsBindingChannels, GetAnswersTheFileOrTheDefaultAndWritesNothing) {
  ManuscriptsWorld w;
  posts_write_package(w, "p", {{"kind", "post"}});
  const Json empty{{"bindings", posts_empty_bindings()}, {"success", true}};
  // Three ways to name the package: an object, a bare string with spaces around it, and "path"
  // where "filePath" is blank. The last one also shows that "./p/" is normalised to p.
  EXPECT_EQ(*w.call("manuscripts:get-post-bindings", {{"filePath", "p"}}), empty);
  EXPECT_EQ(*w.call("manuscripts:get-post-bindings", " p "), empty);
  EXPECT_EQ(*w.call("manuscripts:get-post-bindings", {{"filePath", "  "}, {"path", "./p/"}}), empty);
  // The default is made up for the answer and not saved.
  EXPECT_FALSE(fs::exists(w.root() / "p" / "bindings.json"));

  // The stored document is returned as it stands, even when it is a list and not an object.
  w.write("p/bindings.json", "[1, 2]");
  EXPECT_EQ(*w.call("manuscripts:get-post-bindings", "p"), (Json{{"bindings", {1, 2}}, {"success", true}}));

  // A path that is no text is none, so "path" is looked at.
  EXPECT_EQ(*w.call("manuscripts:get-post-bindings", {{"filePath", 3}, {"path", "p"}}),
            (Json{{"bindings", {1, 2}}, {"success", true}}));
  // A path outside the root, a package of another kind and a folder that does not exist are errors
  // here, not refusals, hence error().message().
  EXPECT_EQ(w.call("manuscripts:get-post-bindings", "../p").error().message(), "Path is outside manuscripts root");
  posts_write_package(w, "a", {{"kind", "article"}});
  EXPECT_EQ(w.call("manuscripts:get-post-bindings", "a").error().message(), "Only post packages are supported");
  EXPECT_EQ(w.call("manuscripts:get-post-bindings", "none").error().message(), "Not a manuscript package");
}

TEST(PostsBindingChannels, UpdateReplacesTheWholeDocumentAndStampsTheManifest) {
  ManuscriptsWorld w;
  // The stamp starts at 1, so that the current time written by the update is certain to be
  // greater.
  posts_write_package(w, "p", {{"kind", "post"}, {"title", "Post"}, {"updatedAt", 1}});
  w.write("p/bindings.json", R"({"targets": [{"platform": "x"}], "keep": 1})");

  // Nothing is merged: the old "targets" and "keep" are gone from the file. The answer returns the
  // new bindings and also the state of the package.
  auto updated = w.call("manuscripts:update-post-bindings", {{"filePath", "p"}, {"bindings", {{"custom", {1}}}}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["bindings"], (Json{{"custom", {1}}}));
  EXPECT_EQ((*updated)["success"], true);
  EXPECT_EQ((*updated)["state"]["manifest"]["title"], "Post");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p" / "bindings.json"), "{\n  \"custom\": [\n    1\n  ]\n}");
  // Read from disk and not from the answer, to show that the stamp was saved. The value is also
  // kept to restore the manifest further down.
  const Json manifest = Json::parse(ManuscriptsWorld::read(w.root() / "p" / "manifest.json"));
  EXPECT_TRUE(manifest["updatedAt"].is_number_integer());
  EXPECT_GT(manifest["updatedAt"].get<std::int64_t>(), 1);

  // Without "bindings" the default is written, keys in byte order.
  ASSERT_TRUE(w.call("manuscripts:update-post-bindings", {{"path", "p"}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p" / "bindings.json"),
            "{\n  \"inspirations\": [],\n  \"media\": [],\n  \"publishedPosts\": [],\n  \"sources\": [],\n"
            "  \"targets\": []\n}");

  // Bindings written beside a damaged manifest leave the manifest alone.
  w.write("p/manifest.json", "{\"kind\": \"post\"");
  // Called directly, because require_post_package turns away a package whose manifest cannot be
  // parsed. The bindings are written, and the stamp is left out instead of overwriting the damaged
  // text.
  EXPECT_TRUE(write_post_bindings(w.root() / "p", Json{{"a", 1}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p" / "manifest.json"), "{\"kind\": \"post\"");
  // The valid manifest goes back, so that the calls below cannot fail on a damaged one.
  w.write("p/manifest.json", manifest.dump());

  // The bindings type is checked before the path.
  for (const Json& bad : {Json::array(), Json("x")}) {
    EXPECT_EQ(w.call("manuscripts:update-post-bindings", {{"filePath", "../outside"}, {"bindings", bad}}).error().message(),
              "请求参数 `bindings` 应为对象")
        << bad.dump();
  }
  // With bindings of the right type, the lack of a path is a refusal in the answer, while the
  // wrong type above was an error.
  EXPECT_EQ(*w.call("manuscripts:update-post-bindings", {{"bindings", Json::object()}}),
            refused("filePath is required"));
  // A payload that is no object names no package.
  EXPECT_EQ(*w.call("manuscripts:update-post-bindings", "p"), refused("filePath is required"));
}

TEST(PostsBindingChannels, VariantsAreSavedReadAndRegisteredOncePerPlatform) {
  ManuscriptsWorld w;
  posts_write_package(w, "p", {{"kind", "post"}});

  // The platform is folded to xiao-hong, which names both the target and the file, and the content
  // is trimmed before it is written.
  auto saved = w.call("manuscripts:save-post-variant",
                      {{"filePath", "p"}, {"platform", " Xiao Hong "}, {"content", "  Hello  "}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["platform"], "xiao-hong");
  EXPECT_EQ((*saved)["variantPath"], "variants/xiao-hong.md");
  EXPECT_TRUE((*saved)["state"].is_object());
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p" / "variants" / "xiao-hong.md"), "Hello");

  // A status changed in between stays; "_" is a separate key.
  Json bindings = (*saved)["bindings"];
  // Changes the document the save returned and sends it back whole, as the update replaces
  // everything.
  bindings["targets"][0]["status"] = "scheduled";
  ASSERT_TRUE(w.call("manuscripts:update-post-bindings", {{"filePath", "p"}, {"bindings", bindings}}));
  // The spelling xiao-HONG folds to the key already registered, so no second target appears. The
  // blank content is trimmed to nothing and empties the file, which is checked below.
  ASSERT_TRUE(w.call("manuscripts:save-post-variant", {{"filePath", "p"}, {"platform", "xiao-HONG"}, {"content", " "}}));
  auto second = w.call("manuscripts:save-post-variant", {{"path", "p"}, {"platform", "xiao_hong"}, {"content", "B"}});
  ASSERT_TRUE(second) << second.error();
  // The first entry still has the status "scheduled" after its second save, and the new key is
  // added behind it as a draft.
  EXPECT_EQ((*second)["bindings"]["targets"],
            Json::array({{{"platform", "xiao-hong"}, {"status", "scheduled"}, {"variantPath", "variants/xiao-hong.md"}},
                         {{"platform", "xiao_hong"}, {"status", "draft"}, {"variantPath", "variants/xiao_hong.md"}}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p" / "variants" / "xiao-hong.md"), "");

  // Reading folds the platform like saving does, so XIAO_HONG finds the variant saved as
  // xiao_hong, and the answer names the folded key.
  EXPECT_EQ(*w.call("manuscripts:read-post-variant", {{"filePath", "p"}, {"platform", "XIAO_HONG"}}),
            (Json{{"content", "B"},
                  {"platform", "xiao_hong"},
                  {"success", true},
                  {"variantPath", "variants/xiao_hong.md"},
                  {"version", "df7e70e5021544f4834bbee64a9e3789febc4be81470df629cad6ddb03320a5c"}}));
  // Nothing was saved for this platform. Reading it is no error: the content is empty, and the
  // answer still carries a version and the path a save would use.
  EXPECT_EQ(*w.call("manuscripts:read-post-variant", {{"filePath", "p"}, {"platform", "douyin"}}),
            (Json{{"content", ""},
                  {"platform", "douyin"},
                  {"success", true},
                  {"variantPath", "variants/douyin.md"},
                  {"version", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}));
}

TEST(PostsBindingChannels, VariantChannelsCheckThePlatformFirst) {
  ManuscriptsWorld w;
  posts_write_package(w, "a", {{"kind", "article"}});
  // Both channels check in the same order: the platform, then the path, then the kind of package.
  // Each call below breaks one more rule less than the one before it.
  for (const char* channel : {"manuscripts:read-post-variant", "manuscripts:save-post-variant"}) {
    EXPECT_EQ(w.call(channel, Json::object()).error().message(), "platform is required") << channel;
    // The full stop folds to an empty key, so the platform error comes first although "a" is also
    // the wrong kind of package.
    EXPECT_EQ(w.call(channel, {{"platform", "。"}, {"filePath", "a"}}).error().message(), "platform is required") << channel;
    EXPECT_EQ(*w.call(channel, {{"platform", "x"}}), refused("filePath is required")) << channel;
    EXPECT_EQ(w.call(channel, {{"platform", "x"}, {"filePath", "a"}}).error().message(), "Only post packages are supported")
        << channel;
  }
  // The refused save must not have created the folder for variants either.
  EXPECT_FALSE(fs::exists(w.root() / "a" / "variants"));
}

TEST(PostsBindingChannels, ConcurrentVariantSavesKeepEveryTarget) {
  ManuscriptsWorld w;
  posts_write_package(w, "p", {{"kind", "post"}});
  // Eight threads save five variants each into one package, with a different platform every time.
  // A save has to read the bindings, add its target and write them back as one step; if two
  // overlapped, the later write would drop the other's target.
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (int index = 0; index < 8; ++index) {
    // The world and the counter are shared by reference and outlive the threads, which are joined
    // below. The index is copied, because the loop goes on changing it.
    savers.emplace_back([&w, &failures, index] {
      for (int round = 0; round < 5; ++round) {
        const std::string platform = "p" + std::to_string(index) + "-" + std::to_string(round);
        auto saved = w.call("manuscripts:save-post-variant", {{"filePath", "p"}, {"platform", platform}, {"content", "x"}});
        // A failure is recorded and the loop goes on, so one bad save does not hide the others.
        if (!saved) {
          ADD_FAILURE() << saved.error();
          ++failures;
        }
      }
    });
  }
  // Joining comes before the count, as a save still running could be missing from it, and a
  // std::thread destroyed while joinable ends the program.
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0);
  auto bindings = w.call("manuscripts:get-post-bindings", "p");
  ASSERT_TRUE(bindings) << bindings.error();
  // Eight threads times five rounds give 40 targets; a smaller number means that an update was
  // lost.
  EXPECT_EQ((*bindings)["bindings"]["targets"].size(), 40u);
}

// A proposal made from `base`: accepting it applies only while the manuscript holds that.
store::ManuscriptWriteProposalRecord posts_proposal(const std::string& id, const std::string& path,
                                             const std::string& proposed, const std::string& base = "base") {
  store::ManuscriptWriteProposalRecord record;
  record.id = id;
  record.file_path = path;
  // The default "base" will do for tests that just store or reject. A test that expects an accept
  // to succeed passes the text the manuscript holds at that time, such as "old".
  record.base_content = base;
  record.proposed_content = proposed;
  record.created_at = "1";
  record.updated_at = "1";
  return record;
}

// Returns a copy of the proposals in stored order, which the test of their order relies on.
std::vector<store::ManuscriptWriteProposalRecord> posts_stored_proposals(const ManuscriptsWorld& w) {
  return *persistence::with_store(*w.world.state,
                                  [](const store::AppStore& store) { return store.manuscript_write_proposals; });
}

TEST(PostsWriteProposals, OneProposalPerNormalisedPathNewestLast) {
  ManuscriptsWorld w;
  const state::AppHandle& app = *w.world.app;
  // The paths of a1 and a2 are two spellings of notes/a.md. Storing a2 therefore removes a1 and
  // puts a2 at the end, which leaves b1 and then a2.
  ASSERT_TRUE(upsert_manuscript_write_proposal(app, *w.world.state, posts_proposal("a1", "notes\\a.md", "A1")));
  ASSERT_TRUE(upsert_manuscript_write_proposal(app, *w.world.state, posts_proposal("b1", "b.md", "B1")));
  ASSERT_TRUE(upsert_manuscript_write_proposal(app, *w.world.state, posts_proposal("a2", "./notes//a.md", "A2")));
  auto stored = posts_stored_proposals(w);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "b1");
  EXPECT_EQ(stored[1].id, "a2");

  // Each of the three upserts sends one event, the replacing one included. The event carries the
  // path as it was given, not the normalised form.
  const auto events = w.world.events->payloads_of("manuscripts:write-proposal");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["filePath"], "./notes//a.md");
  EXPECT_EQ(events[2]["proposal"]["id"], "a2");
  // No session was set in the record, and listeners see that as an explicit null.
  EXPECT_TRUE(events[2]["proposal"]["sessionId"].is_null());
  EXPECT_TRUE(events[2]["timestamp"].is_number_integer());

  // Several stored for one path (an older store): the first is found, one reject drops all.
  ASSERT_TRUE(persistence::with_store_mut(*w.world.state, [](store::AppStore& store) {
    // Pushed straight into the store, because an upsert would have replaced a2 and left one
    // proposal for the path.
    store.manuscript_write_proposals.push_back(posts_proposal("a3", "notes/a.md", "A3"));
  }));
  auto found = *persistence::with_store(*w.world.state, [](const store::AppStore& store) {
    return manuscript_write_proposal_by_file_path(store, "notes/a.md");
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "a2");

  // Drops the events of the upserts, so that the count below covers the two rejects alone.
  w.world.events->clear();
  // The first reject removes a2 and a3 together. The second finds nothing and answers false, which
  // is a normal result and no error. Only b1 is left.
  EXPECT_EQ(*reject_manuscript_write_proposal(app, *w.world.state, "notes\\a.md"), true);
  EXPECT_EQ(*reject_manuscript_write_proposal(app, *w.world.state, "notes/a.md"), false);
  ASSERT_EQ(posts_stored_proposals(w).size(), 1u);
  // One event for two removed proposals, and none for the reject that found nothing. A null
  // proposal tells listeners that it is gone, and the path is again the spelling used in the call.
  const auto removal = w.world.events->payloads_of("manuscripts:write-proposal");
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0]["filePath"], "notes\\a.md");
  EXPECT_TRUE(removal[0]["proposal"].is_null());
}

TEST(PostsWriteProposalChannels, GetAcceptAndRejectByAnyFormOfThePath) {
  ManuscriptsWorld w;
  w.write("notes/a.md", "old");
  // The base has to equal the text just written to the file, or the accept below would not apply.
  auto record = posts_proposal("p-1", "notes\\a.md", "proposed text", "old");
  record.metadata = Json{{"title", "From AI"}};
  ASSERT_TRUE(upsert_manuscript_write_proposal(*w.world.app, *w.world.state, record));

  // Without a path this channel does not refuse; it answers that there is no proposal.
  EXPECT_EQ(*w.call("manuscripts:get-write-proposal", Json::object()), (Json{{"proposal", nullptr}, {"success", true}}));
  auto got = w.call("manuscripts:get-write-proposal", {{"filePath", "notes/a.md"}});
  ASSERT_TRUE(got) << got.error();
  // The proposal comes back whole, so its path still has the backslash it was stored with,
  // although the call used a slash.
  EXPECT_EQ((*got)["proposal"], write_record_value(record));

  // A blank override counts as none.
  auto accepted = w.call("manuscripts:accept-write-proposal", {{"path", "./notes/a.md"}, {"proposedContentOverride", "  "}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["content"], "proposed text");
  // The answer repeats the path stored in the proposal and not the one in the call, and the title
  // comes from the proposal's metadata.
  EXPECT_EQ((*accepted)["filePath"], "notes\\a.md");
  EXPECT_EQ((*accepted)["proposalId"], "p-1");
  EXPECT_EQ((*accepted)["title"], "From AI");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "notes" / "a.md"), "proposed text");
  // A successful accept removes the proposal, so accepting the same path again is an error.
  EXPECT_TRUE(posts_stored_proposals(w).empty());
  EXPECT_EQ(w.call("manuscripts:accept-write-proposal", {{"filePath", "notes/a.md"}}).error().message(), "未找到待审改稿提案");

  // The base is now the text the previous accept left in the file.
  ASSERT_TRUE(upsert_manuscript_write_proposal(*w.world.app, *w.world.state, posts_proposal("p-2", "notes/a.md", "x", "proposed text")));
  // A real override wins over the proposed "x" and is trimmed, so " mine \n" is saved as "mine".
  auto overridden = w.call("manuscripts:accept-write-proposal", {{"filePath", "notes/a.md"}, {"proposedContentOverride", " mine \n"}});
  ASSERT_TRUE(overridden) << overridden.error();
  EXPECT_EQ((*overridden)["content"], "mine");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "notes" / "a.md"), "mine");

  w.world.events->clear();
  // The last accept used up the proposal. The reject still succeeds, but reports that nothing was
  // removed and sends no event.
  EXPECT_EQ(*w.call("manuscripts:reject-write-proposal", {{"filePath", "notes/a.md"}}),
            (Json{{"removed", false}, {"success", true}}));
  EXPECT_TRUE(w.world.events->payloads_of("manuscripts:write-proposal").empty());
  // This base does not match the file, which plays no part in a reject: the proposal goes and the
  // manuscript keeps its text.
  ASSERT_TRUE(upsert_manuscript_write_proposal(*w.world.app, *w.world.state, posts_proposal("p-3", "notes/a.md", "x")));
  EXPECT_EQ(*w.call("manuscripts:reject-write-proposal", {{"path", "notes//a.md"}}),
            (Json{{"removed", true}, {"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "notes" / "a.md"), "mine");
}

TEST(PostsWriteProposalChannels, AcceptingIntoAPackageIsRecordedAsTheProposalsSave) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Video"}}));
  // The proposal names the package folder and not a file inside it; the save finds the script by
  // itself.
  ASSERT_TRUE(upsert_manuscript_write_proposal(*w.world.app, *w.world.state, posts_proposal("p-1", "v", "New script", "")));
  auto accepted = w.call("manuscripts:accept-write-proposal", {{"filePath", "v"}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["content"], "New script");
  const Json manifest = Json::parse(ManuscriptsWorld::read(w.root() / "v" / "manifest.json"));
  // The manifest must name the proposal as the source of the change. Accepting the text does not
  // approve the script, whose approval is left pending.
  EXPECT_EQ(manifest["videoAi"]["scriptApproval"]["lastScriptUpdateSource"], "ai-proposal-accepted");
  EXPECT_EQ(manifest["videoAi"]["scriptApproval"]["status"], "pending");
}

TEST(PostsWriteProposalChannels, AFailedSaveKeepsTheProposal) {
  ManuscriptsWorld w;
  // The target's parent is a file, so the save cannot write.
  w.write("blocked", "a file");
  ASSERT_TRUE(upsert_manuscript_write_proposal(*w.world.app, *w.world.state, posts_proposal("p-1", "blocked/a.md", "x")));
  auto accepted = w.call("manuscripts:accept-write-proposal", {{"filePath", "blocked/a.md"}});
  ASSERT_FALSE(accepted);
  // The proposal may be dropped just after the save has succeeded. Removed any earlier, the
  // proposed text would be lost with nothing written.
  auto got = w.call("manuscripts:get-write-proposal", {{"filePath", "blocked/a.md"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["proposal"]["id"], "p-1");
}

}  // namespace
}  // namespace vantor::manuscripts
