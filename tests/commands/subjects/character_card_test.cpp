/*
 * Drives character card generation through the subjects channel against a local image provider,
 * and tests its prompt builder and file copy directly. CardImageStub must be running before
 * CardWorld is built, because the world writes the stub's endpoint into the settings that the
 * generator reads. Subjects are then added with real files on disk, and a card call goes from the
 * channel through the stub to the library folder and both catalogs. The stub's record of paths and
 * image parts shows whether a model call was made and what it carried.
 */
#include "commands/subjects/character_card.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/subjects/subjects_channel.h"
#include "media_generation/local_media_roots.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/subject_library.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/local_files.h"

namespace vantor::commands::subjects {
namespace {

namespace fs = std::filesystem;

// The PNG the image stub answers with (one pixel).
constexpr const char* kCardStubPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Plays the image provider on 127.0.0.1: every generation or edit request gets the PNG.
class CardImageStub {
 public:
  // Routes and connection limit are set before the server starts, so the first request already
  // meets them.
  CardImageStub() {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test thread reads the records, so both
        // sides take the same mutex.
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        // Adds up the parts named "image" over all requests. One edit request with a single
        // reference picture makes it 1.
        image_parts_ += req.files.count("image");
      }
      res.set_content(std::string(R"({"data":[{"b64_json":")") + kCardStubPng + "\"}]}", "application/json");
    };
    // One request per connection, so a kept-alive connection never holds the next one.
    stub_.server().set_keep_alive_max_count(1);
    // Both routes share one handler, so the recorded path is what tells a plain generation from an
    // edit with a reference picture.
    stub_.server().Post("/v1/images/generations", answer);
    stub_.server().Post("/v1/images/edits", answer);
    stub_.start();
  }
  // Ends in the same /v1 that the routes above begin with. A client adding /images/edits to it
  // reaches the handler.
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  // Returns a copy made under the lock, so the caller can go on reading it while further requests
  // arrive.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::size_t image_parts() const {
    std::lock_guard lock(mutex_);
    return image_parts_;
  }

 private:
  testing::StubServer stub_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::size_t image_parts_ = 0;
};

// Only the endpoint text is taken from the stub, so the stub itself has to stay alive for as long
// as cards are requested. The home is declared before the state and is therefore destroyed after
// it.
struct CardWorld {
  explicit CardWorld(const CardImageStub& stub) {
    store::AppStore store{};
    store.active_space_id = "default";
    store.settings = Json{{"workspace_dir", workspace().string()},
                          {"image_endpoint", stub.endpoint()},
                          {"image_model", "gpt-image-1"},
                          {"image_api_key", "sk-image"}};
    // The spaces around the first name are deliberate input: its subjects still count as
    // characters. The second name merely begins with the same word and must not count.
    store.categories = {store::SubjectCategory{"cat-role", " 角色 ", "1", "1"}, store::SubjectCategory{"cat-card", "角色卡", "1", "1"}};
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  fs::path workspace() const { return home.home() / "ws"; }
  fs::path library() const { return workspace() / "assets"; }

  // A subject with `images` image files of its own in its folder.
  void add_subject(const std::string& id, const std::string& category, int images) {
    store::SubjectRecord subject;
    subject.id = id;
    subject.name = "小明";
    subject.category_id = category;
    for (int i = 0; i < images; ++i) {
      const std::string name = "face-" + std::to_string(i) + ".png";
      // Made inside the loop, so a subject with no images gets no folder. That lets the id
      // "../evil" be added without touching anything outside the library.
      fs::create_directories(library() / id);
      // The number after the PNG bytes gives each picture different content: face-0.png ends in
      // "face 0", face-1.png in "face 1".
      std::ofstream(library() / id / name, std::ios::binary)
          << media_generation::testing_support::kPngBytes << "face " << i;
      subject.image_paths.push_back(name);
    }
    // Comes after the loop, when the record lists its image names and the files exist.
    subject = store::hydrated_subject_record(library(), std::move(subject));
    // The assertion leaves only this helper when it fails. The test goes on without the subject.
    ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.subjects.push_back(subject); }));
  }
  // Refusals by the channel are ordinary values with success false and come back as they are. An
  // error outcome is recorded as a failure and turned into null, so the caller's comparison fails
  // as well.
  Json card(const std::string& id) {
    ChannelOutcome outcome = handle_subjects_channel(events, *state, "subjects:generate-character-card", Json{{"id", id}});
    EXPECT_TRUE(outcome.is_value()) << (outcome.is_error() ? outcome.error_text() : "");
    return outcome.is_value() ? outcome.json() : Json();
  }

  testing::TempHome home;
  std::shared_ptr<AppState> state;
  testing::EventRecorder events;
};

Json card_refusal_of(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

TEST(CharacterCard, PromptHoldsOnlyTheLinesTheSubjectFills) {
  // With nothing but a name, the expected prompt goes from the category line straight to the
  // closing sentence, with no empty labels between.
  store::SubjectRecord bare;
  bare.name = "小明";
  EXPECT_EQ(build_character_card_prompt(bare, "角色"),
            "给这个角色制作一张影视角色信息卡，横版构图，16:9比例，白色背景，基于参考图保持角色脸型、发型、服装、年龄感和整体"
            "气质一致。需要有角色展开三视图、身体配饰细节和各类情绪的表情特写。人物属性设定放左下角，使用中文小字。\n角色资料："
            "\n名称: 小明\n类别: 角色\n避免水印、logo、二维码、乱码文字、重复脸、额外角色、prompt字样。");

  store::SubjectRecord full = bare;
  full.description = "  一位画家 ";
  full.tags = {"温柔", "安静"};
  // Keys are compared trimmed and the first match decides. The blank 性别 therefore hides the later
  // 男, while " 年龄" still yields the line 年龄: 30. An attribute without a key contributes its bare
  // value, here 左撇子.
  full.attributes = {{"性别", "  "}, {" 性别 ", "男"}, {"职业", " 画家 "}, {"", "左撇子"}, {" 年龄", "30"}};
  const std::string prompt = build_character_card_prompt(full, "角色");
  // One search string spans all the lines, so it fixes their order as well as their text.
  EXPECT_NE(prompt.find("\n名称: 小明\n类别: 角色\n年龄: 30\n描述: 一位画家\n标签: 温柔, 安静\n扩展属性: 职业: 画家; 左撇子\n"),
            std::string::npos)
      << prompt;
  // The word must not appear anywhere: an attribute with a line of its own is not repeated among
  // the extended ones, even when that line is left out.
  EXPECT_EQ(prompt.find("性别"), std::string::npos);
  EXPECT_EQ(subject_attribute_value(full.attributes, "职业"), "画家");
  EXPECT_FALSE(subject_attribute_value(full.attributes, "性别"));
}

TEST(CharacterCard, CopyKeepsTheBytesAndPicksTheExtension) {
  testing::TempHome home;
  struct Case {
    std::string source;
    std::string extension;
  };
  // The extension comes from the source name alone: .JPEG is normalised to .jpg, .webp is kept,
  // and .gif or no extension becomes .png. The bytes are not converted.
  for (const Case& c : std::vector<Case>{{"a.JPEG", ".jpg"}, {"b.webp", ".webp"}, {"c.gif", ".png"}, {"d", ".png"}}) {
    const fs::path source = home.root() / c.source;
    std::ofstream(source, std::ios::binary) << "bytes of " << c.source;
    // Neither lib nor s1 exists at the first round, so the copy has to create the folders itself.
    auto relative = copy_generated_card_to_subject(home.root() / "lib", "s1", source);
    ASSERT_TRUE(relative) << relative.error();
    EXPECT_TRUE(relative->starts_with("character-card-")) << *relative;
    EXPECT_TRUE(relative->ends_with(c.extension)) << *relative;
    EXPECT_EQ(workspace::read_file_bytes(home.root() / "lib" / "s1" / *relative), workspace::read_file_bytes(source));
  }
  // An id that is not one folder name never takes the copy out of the library.
  const fs::path source = home.root() / "a.JPEG";
  for (const char* id : {"../x", "a/b", "..", ""}) {
    EXPECT_FALSE(copy_generated_card_to_subject(home.root() / "lib", id, source)) << id;
  }
  // From lib, the id "../x" would resolve to this path, so its absence shows that the refusal came
  // before any folder was made.
  EXPECT_FALSE(fs::exists(home.root() / "x"));
}

TEST(CharacterCard, RefusalsComeBeforeAnyModelCall) {
  CardImageStub stub;
  CardWorld world(stub);
  // Has an image, so the refusal expected below can be about its category only.
  world.add_subject("plain", "cat-card", 1);
  // Its category id has no record in the store, which is answered like a category of another kind.
  world.add_subject("nocat", "cat-missing", 1);
  world.add_subject("faceless", "cat-role", 0);
  world.add_subject("../evil", "cat-role", 0);
  // Gives the subject added last an image path, so that it is turned down for its id and not for
  // lacking pictures. This relies on "../evil" being at the back of the list.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store.subjects.back().absolute_image_paths = {"/tmp/elsewhere.png"};
  }));
  EXPECT_EQ(world.card(" "), card_refusal_of("缺少角色 id"));
  EXPECT_EQ(world.card("ghost"), card_refusal_of("角色不存在"));
  EXPECT_EQ(world.card("plain"), card_refusal_of("只有角色类目可以生成角色卡"));
  EXPECT_EQ(world.card("nocat"), card_refusal_of("只有角色类目可以生成角色卡"));
  EXPECT_EQ(world.card("faceless"), card_refusal_of("请先添加角色图片"));
  EXPECT_EQ(world.card("../evil"), card_refusal_of("角色 id 无效"));
  EXPECT_TRUE(stub.paths().empty());
}

TEST(CharacterCard, CardBecomesTheFirstOfAtMostFiveImagesAndAMediaAsset) {
  CardImageStub stub;
  CardWorld world(stub);
  // Starts at the limit of five, so adding the card has to push one picture out.
  world.add_subject("hero", "cat-role", 5);
  // fs::canonical throws for a path that does not exist, so this must follow add_subject, which
  // creates the workspace folders.
  media_generation::testing_support::ScopedLocalMediaRoots roots({fs::canonical(world.workspace())});

  const Json answer = world.card("hero");
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // An edit request with one image part: of the five stored pictures, one goes to the provider as
  // reference.
  EXPECT_EQ(stub.paths(), std::vector<std::string>{"/v1/images/edits"});
  EXPECT_EQ(stub.image_parts(), 1u);

  const Json& images = answer["subject"]["imagePaths"];
  ASSERT_EQ(images.size(), 5u);
  const std::string card = images[0].get<std::string>();
  EXPECT_TRUE(card.starts_with("character-card-") && card.ends_with(".png")) << card;
  // The old pictures move back by one: face-0 goes from index 0 to 1 and face-3 from 3 to 4, which
  // leaves no place for face-4.
  EXPECT_EQ(images[1], "face-0.png");
  EXPECT_EQ(images[4], "face-3.png");
  // The picture that was pushed out leaves the list, but its file stays on disk.
  EXPECT_TRUE(fs::exists(world.library() / "hero" / "face-4.png"));
  EXPECT_EQ(answer["subject"]["absoluteImagePaths"][0], (world.library() / "hero" / card).string());

  // The generated file and the subject's card are separate files with equal bytes. The hash in the
  // answer is that of the generated one.
  const std::string generated = answer["asset"]["absolutePath"].get<std::string>();
  EXPECT_EQ(answer["contentHash"], workspace::file_content_hash(generated).value());
  EXPECT_EQ(answer["contentHash"].get<std::string>().size(), 64u);
  EXPECT_EQ(workspace::read_file_bytes(world.library() / "hero" / card), workspace::read_file_bytes(generated));

  // Both catalogs are read back from disk, so the card is shown to be stored and not merely
  // answered.
  const Json catalog = Json::parse(workspace::read_file_bytes(world.library() / "catalog.json").value());
  EXPECT_EQ(catalog["subjects"][0]["imagePaths"][0], card);
  const Json media = Json::parse(workspace::read_file_bytes(world.workspace() / "media" / "catalog.json").value());
  ASSERT_EQ(media["assets"].size(), 1u);
  EXPECT_EQ(media["assets"][0]["id"], answer["asset"]["id"]);

  // A second card goes in front of the first one.
  const Json again = world.card("hero");
  ASSERT_EQ(again["success"], true) << again.dump();
  // The stub sends the same picture both times, so a card's name cannot depend on its bytes alone.
  EXPECT_NE(again["subject"]["imagePaths"][0], card);
  EXPECT_EQ(again["subject"]["imagePaths"][1], card);
}

}  // namespace
}  // namespace vantor::commands::subjects
