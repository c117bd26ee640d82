/*
 * Sends JSON requests through the category and subject handlers and compares three results: the
 * answer, the two lists held in memory, and the JSON files in a temporary library folder. The
 * fixture's context callbacks lead the handlers to those lists, so a test can prepare or inspect
 * them directly between calls. An answer takes one of three failure shapes: "request error" when
 * the payload cannot be read, "operation error" when the handler itself fails, and success false
 * with a text when a rule refuses the request.
 */
#include "store/subject_library.h"

#include <fstream>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

// The store's two lists and a library folder in a temporary home, handed to the
// operations the way the application state will.
class SubjectLibraryTest : public ::testing::Test {
 protected:
  // The callbacks capture this, so they see the lists and flags as they stand at the time of each
  // call, and a test can change them midway. The library folder is only named here, not created.
  SubjectLibraryTest() : library_dir_(home_.root() / "workspace" / "assets") {
    context_.ensure_hydrated = [] { return Result<void>(); };
    context_.subjects_root = [this] { return Result<std::filesystem::path>(library_dir_); };
    context_.snapshot = [this]() -> Result<store::SubjectLibrarySnapshot> {
      if (lock_damaged_) return fail("状态锁已损坏");
      return store::subject_library_snapshot(categories_, subjects_);
    };
    // The flag is tested before anything is touched, so a failed replace leaves both lists and the
    // count as they were.
    context_.replace = [this](store::SubjectLibrarySnapshot library) -> Result<void> {
      if (lock_damaged_) return fail("状态锁已损坏");
      store::replace_subject_library(categories_, subjects_, std::move(library));
      ++replacements_;
      return {};
    };
    context_.after_subject_saved = [this](const store::SubjectRecord& subject) { offered_.push_back(subject.id); };
  }

  // The operation as its channel runs it: the payload read into the request first.
  template <class Request>
  Json run(Result<Json> (*operation)(const store::SubjectLibraryContext&, const Request&), Json payload) {
    // The null pointer only carries a type: it selects the read overload whose result matches the
    // operation's request, and no overload uses its value.
    auto request = read(payload, static_cast<const Request*>(nullptr));
    if (!request) return Json{{"request error", request.error().message()}};
    auto answer = operation(context_, *request);
    if (!answer) return Json{{"operation error", answer.error().message()}};
    return *answer;
  }
  static Result<store::SubjectCategoryMutationInput> read(const Json& payload, const store::SubjectCategoryMutationInput*) {
    return store::read_subject_category_request(payload);
  }
  static Result<store::SubjectMutationInput> read(const Json& payload, const store::SubjectMutationInput*) {
    return store::read_subject_mutation_request(payload);
  }
  static Result<store::SubjectDeleteRequest> read(const Json& payload, const store::SubjectDeleteRequest*) {
    return store::read_subject_delete_request(payload);
  }

  static Json refused(std::string_view text) { return Json{{"success", false}, {"error", text}}; }

  // Adds straight to the list, so no file is written and replacements_ does not grow.
  void add_category(std::string id, std::string name) {
    categories_.push_back(store::SubjectCategory{std::move(id), std::move(name), "1", "1"});
  }
  // The category and brand ids are not checked, which lets a test set up subjects that point at a
  // category or brand that does not exist.
  void add_subject(std::string id, std::optional<std::string> category, std::optional<std::string> brand = {}) {
    store::SubjectRecord subject;
    subject.id = std::move(id);
    subject.name = "n";
    subject.category_id = std::move(category);
    subject.brand_id = std::move(brand);
    subject.created_at = "1";
    subject.updated_at = "1";
    subjects_.push_back(std::move(subject));
  }

  Json file(std::string_view name) {
    std::ifstream in(library_dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return parse_json(text.str()).value();
  }

  // Must stay declared before library_dir_, because members are initialised in this order and the
  // folder is built from home_.root().
  testing::TempHome home_;
  std::filesystem::path library_dir_;
  std::vector<store::SubjectCategory> categories_;
  std::vector<store::SubjectRecord> subjects_;
  store::SubjectLibraryContext context_;
  bool lock_damaged_ = false;
  // Counts successful replacements only; a refusal must leave it unchanged.
  int replacements_ = 0;
  std::vector<std::string> offered_;
};

// One category goes through create, rename and refused requests, with refusals mixed in to show
// that they change nothing.
TEST_F(SubjectLibraryTest, CategoriesAreCreatedRenamedAndDeletedInStoreAndFiles) {
  Json created = run(store::handle_subject_category_create, {{"id", "mine"}, {"name", "  Brand  "}});
  ASSERT_EQ(created["success"], true) << created.dump();
  const Json& category = created["category"];
  // The request asked for the id "mine", yet the answer carries a generated one: an id sent with a
  // create is not used.
  EXPECT_TRUE(category["id"].get<std::string>().starts_with("category-"));
  EXPECT_EQ(category["name"], "Brand");
  EXPECT_EQ(category["createdAt"], category["updatedAt"]);
  ASSERT_EQ(categories_.size(), 1u);
  EXPECT_EQ(file("categories.json"), (Json{{"categories", Json::array({category})}}));
  // Creating a category also writes the subject catalog, here with an empty list.
  EXPECT_EQ(file("catalog.json"), (Json{{"subjects", Json::array()}}));

  // Names are compared without regard to case, so "bRAND" collides with the stored "Brand". The
  // next request shows that an ideographic space counts as blank.
  EXPECT_EQ(run(store::handle_subject_category_create, {{"name", "bRAND"}}), refused("分类名称已存在"));
  EXPECT_EQ(run(store::handle_subject_category_create, {{"name", " \u3000"}}), refused("分类名称不能为空"));
  EXPECT_EQ(run(store::handle_subject_category_create, Json{{"id", "x"}}),
            (Json{{"request error", "分类参数无效: missing field `name`"}}));

  // Copied out, since the list is replaced by the requests that follow and a reference into it
  // could not be relied on.
  const std::string id = categories_[0].id;
  // A marker the clock will not produce, so the renewed time is noticed even if create and rename
  // happen at the same moment.
  categories_[0].updated_at = "0";
  add_category("other", "Other");
  // "BRAND" equals the category's own name but for case and is accepted: a category does not
  // collide with itself. Further down "other" is refused, because "Other" belongs to another
  // category.
  Json renamed = run(store::handle_subject_category_update, {{"id", id}, {"name", "BRAND"}});
  ASSERT_EQ(renamed["success"], true) << renamed.dump();
  EXPECT_EQ(categories_[0].name, "BRAND");
  EXPECT_NE(categories_[0].updated_at, "0");
  EXPECT_EQ(categories_[0].created_at, category["createdAt"]);
  EXPECT_EQ(run(store::handle_subject_category_update, {{"id", id}, {"name", "other"}}), refused("分类名称已存在"));
  EXPECT_EQ(run(store::handle_subject_category_update, {{"name", "x"}}), refused("缺少分类 id"));
  EXPECT_EQ(run(store::handle_subject_category_update, {{"id", "nope"}, {"name", "x"}}), refused("分类不存在"));

  // No category "ghost" exists, only a subject that refers to it. The answer is "still in use" and
  // not "not found", so use is checked first, and the padded id is trimmed before it is compared.
  add_subject("s1", "ghost");
  EXPECT_EQ(run(store::handle_subject_category_delete, {{"id", " ghost "}}), refused("仍有资产使用该分类，无法删除"));
  EXPECT_EQ(run(store::handle_subject_category_delete, {{"id", "  "}}), refused("缺少分类 id"));
  EXPECT_EQ(run(store::handle_subject_category_delete, {{"id", 5}}), (Json{{"request error", "请求参数 `id` 应为文本"}}));
  EXPECT_EQ(run(store::handle_subject_category_delete, {{"id", "nope"}}), refused("分类不存在"));
  EXPECT_EQ(run(store::handle_subject_category_delete, {{"id", "other"}}), (Json{{"success", true}}));
  EXPECT_EQ(categories_.size(), 1u);
  EXPECT_EQ(file("categories.json")["categories"].size(), 1u);
  // The create, the rename and the delete of "other" make three; none of the refused requests
  // replaced the lists.
  EXPECT_EQ(replacements_, 3);
}

TEST_F(SubjectLibraryTest, SubjectsAreCreatedAndUpdatedWithDerivedPaths) {
  // The padding is deliberate: the category must still count as the product category when the
  // brand and SKU rules are applied below.
  add_category("c-product", " 商品 ");
  add_category("c-brand", "品牌");
  add_subject("brand-1", "c-brand");

  // Attributes arrive as key and value pairs in arrays, the SKU as an object. The first pair is
  // trimmed to 颜色 and 红, and the blank second pair is dropped, which leaves one attribute.
  Json created = run(store::handle_subject_create,
                     {{"id", "p1"}, {"name", " 包 "}, {"categoryId", "c-product"}, {"brandId", "brand-1"},
                      {"attributes", Json::array({Json::array({" 颜色 ", "红"}), Json::array({" ", ""})})},
                      {"skus", Json::array({Json{{"id", "k"}, {"name", "Red"}, {"attributes", Json::array()}}})}});
  ASSERT_EQ(created["success"], true) << created.dump();
  ASSERT_EQ(subjects_.size(), 2u);
  // Used only until the update below, which replaces the list this reference points into.
  const store::SubjectRecord& product = subjects_[1];
  EXPECT_EQ(product.name, "包");
  EXPECT_EQ(product.attributes, (std::vector<store::SubjectAttribute>{{"颜色", "红"}}));
  EXPECT_EQ(product.skus.size(), 1u);
  EXPECT_EQ(created["subject"], record_io::to_value(product));
  EXPECT_EQ(file("catalog.json")["subjects"][1]["id"], "p1");
  EXPECT_EQ(offered_, (std::vector<std::string>{"p1"}));

  // Set in the list itself, as the update request carries no images. The update has to keep the
  // image and the creation time while it derives the paths again.
  subjects_[1].image_paths = {"a b.png"};
  subjects_[1].created_at = "5";
  Json updated = run(store::handle_subject_update, {{"id", "p1"}, {"name", "包2"}, {"categoryId", "c-product"}});
  ASSERT_EQ(updated["success"], true) << updated.dump();
  EXPECT_EQ(subjects_[1].name, "包2");
  EXPECT_EQ(subjects_[1].created_at, "5");
  EXPECT_EQ(subjects_[1].absolute_image_paths, (std::vector<std::string>{(library_dir_ / "p1" / "a b.png").string()}));
  // The space is escaped as %20 in the URL but stays a plain space in the absolute path. No such
  // image exists on disk, so the paths are derived without requiring the file.
  EXPECT_EQ(subjects_[1].preview_urls[0], "file://" + (library_dir_ / "p1").string() + "/a%20b.png");
  EXPECT_EQ(subjects_[1].primary_preview_url, subjects_[1].preview_urls[0]);

  struct Case {
    Json payload;
    std::string_view refusal;
  };
  // Each payload breaks one rule and satisfies those checked before it. The last two name a valid
  // product category, so only the brand can fail: "none" does not exist, and "p1" exists but is a
  // product.
  for (const auto& [payload, text] : std::vector<Case>{
           {{{"id", "p1"}, {"name", "x"}}, "资产已存在"},
           {{{"name", "  "}}, "资产名称不能为空"},
           {{{"name", "x"}, {"categoryId", "none"}}, "分类不存在"},
           {{{"name", "x"}, {"brandId", "brand-1"}}, "只有商品资产可以绑定品牌"},
           {{{"name", "x"}, {"skus", Json::array({Json::array({"", "Red", Json::array()})})}}, "只有商品资产可以创建 SKU"},
           {{{"name", "x"}, {"categoryId", "c-product"}, {"brandId", "none"}}, "绑定的品牌不存在"},
           {{{"name", "x"}, {"categoryId", "c-product"}, {"brandId", "p1"}}, "商品只能绑定品牌类资产"},
       }) {
    EXPECT_EQ(run(store::handle_subject_create, payload), refused(text)) << payload.dump();
  }
  EXPECT_EQ(run(store::handle_subject_update, {{"name", "x"}}), refused("缺少资产 id"));
  // Both the subject and the category are unknown, and the category is reported: it is checked
  // before the subject is looked up.
  EXPECT_EQ(run(store::handle_subject_update, {{"id", "zz"}, {"name", "x"}, {"categoryId", "none"}}), refused("分类不存在"));
  EXPECT_EQ(run(store::handle_subject_update, {{"id", "zz"}, {"name", "x"}}), refused("资产不存在"));
  EXPECT_EQ(run(store::handle_subject_update, {{"id", "brand-1"}, {"name", "x"}, {"categoryId", "c-brand"},
                                        {"brandId", "brand-1"}}),
            refused("只有商品资产可以绑定品牌"));
  EXPECT_EQ(run(store::handle_subject_create, {{"name", "x"}, {"skus", Json{{"a", 1}}}}),
            (Json{{"request error", "资产参数无效: invalid type: map, expected a sequence"}}));
  EXPECT_EQ(run(store::handle_subject_create, {{"name", "x"}, {"skus", Json::array({7})}}),
            (Json{{"request error", "资产参数无效: invalid type: integer `7`, expected struct SubjectSku"}}));
  // What the model's asset tool sends beside the subject is taken, and not stored.
  Json from_tool = run(store::handle_subject_create, {{"name", "角色甲"}, {"kind", "character"}, {"categoryName", "角色"}});
  EXPECT_EQ(from_tool["success"], true) << from_tool.dump();
  // Takes the new subject off the list only. Two remaining subjects show that the create added
  // exactly one.
  subjects_.pop_back();
  EXPECT_EQ(subjects_.size(), 2u);
}

TEST_F(SubjectLibraryTest, IdsThatWouldLeaveTheLibraryFolderAreRefused) {
  // A sibling of the library folder, so the id "../victim" joined to the library path would lead
  // exactly here.
  std::filesystem::create_directories(home_.root() / "workspace" / "victim");
  // Joined to the library path these would mean its parent, the library itself, a sibling, a
  // nested folder and, since an absolute path replaces the base, a folder at the root.
  for (std::string_view id : {"..", ".", "../victim", "a/b", "/abs"}) {
    Json answer = run(store::handle_subject_create, {{"id", id}, {"name", "x"}});
    EXPECT_EQ(answer["success"], false) << id;
    EXPECT_EQ(run(store::handle_subject_delete, {{"id", id}}), refused("资产不存在")) << id;
  }
  // A subject that somehow holds such an id is removed from the list, never its "folder".
  add_subject("../victim", std::nullopt);
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "../victim"}}), (Json{{"success", true}}));
  EXPECT_TRUE(std::filesystem::exists(home_.root() / "workspace" / "victim"));
  EXPECT_TRUE(subjects_.empty());
}

// The brand guard needs both a product bound to the subject and the subject being in the brand
// category. "plain" is bound by p2 but lies in another category, so it may go; "brand-1" has to
// wait until p1 is deleted.
TEST_F(SubjectLibraryTest, DeletesGuardBoundBrandsAndRemoveTheFolder) {
  add_category("c-brand", "品牌");
  add_category("c-other", "其他");
  add_subject("brand-1", "c-brand");
  add_subject("p1", "c-product", "brand-1");
  add_subject("plain", "c-other");
  add_subject("p2", std::nullopt, "plain");
  // A nested folder with a file in it, so the delete has to remove the whole tree and not just an
  // empty folder.
  std::filesystem::create_directories(library_dir_ / "brand-1" / "images");
  std::ofstream(library_dir_ / "brand-1" / "images" / "a.png") << "x";

  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "brand-1"}}), refused("仍有商品绑定该品牌，无法删除"));
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "plain"}}), (Json{{"success", true}}));  // not a brand
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "p1"}}), (Json{{"success", true}}));     // no folder
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", " brand-1 "}}), (Json{{"success", true}}));
  EXPECT_FALSE(std::filesystem::exists(library_dir_ / "brand-1"));
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "brand-1"}}), refused("资产不存在"));
  EXPECT_EQ(run(store::handle_subject_delete, Json::object()), refused("缺少资产 id"));
  EXPECT_EQ(run(store::handle_subject_delete, Json::array()), (Json{{"request error", "请求参数应为 JSON 对象"}}));
  // Only p2 is left of the four subjects, in the list and in the catalog file alike.
  ASSERT_EQ(subjects_.size(), 1u);
  EXPECT_EQ(file("catalog.json")["subjects"].size(), 1u);
}

TEST_F(SubjectLibraryTest, ADamagedLockOrARefusalWritesNothing) {
  lock_damaged_ = true;
  EXPECT_EQ(run(store::handle_subject_category_create, {{"name", "A"}}), (Json{{"operation error", "状态锁已损坏"}}));
  lock_damaged_ = false;
  EXPECT_EQ(run(store::handle_subject_create, {{"name", "x"}, {"categoryId", "none"}}), refused("分类不存在"));
  EXPECT_FALSE(std::filesystem::exists(library_dir_ / "catalog.json"));
  EXPECT_EQ(replacements_, 0);

  // No subject "x" exists, so a lookup would answer "资产不存在". Getting this error instead shows that
  // hydration runs first and that its failure ends the operation.
  context_.ensure_hydrated = [] { return Result<void>(fail("无法读取工作区")); };
  EXPECT_EQ(run(store::handle_subject_delete, {{"id", "x"}}), (Json{{"operation error", "无法读取工作区"}}));
}

}  // namespace
}  // namespace vantor
