/*
 * Checks the JSON built for a plugin's home widgets and actions, the order such items are sorted
 * into, and the data sources behind the widgets. A manifest's capabilities decide which sources
 * may be read: a direct read returns an error when one is lacking, while a widget carries that
 * error inside its data. Store-backed tests fill the store of a PluginWorld first, then read
 * through its state.
 */
#include "plugin/home_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/plugin_test_support.h"
#include "persistence/store_access.h"
#include "workspace/workspace.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;
using plugin_testing::PluginWorld;
using plugin_testing::write_file;

// The name matters as well as the capabilities, because refusal messages quote it.
RawOrveltPluginManifest home_manifest(std::vector<std::string> capabilities) {
  RawOrveltPluginManifest manifest;
  manifest.name = "notes";
  manifest.permissions.capabilities = std::move(capabilities);
  return manifest;
}

TEST(PluginHomeValues, WidgetAndActionValues) {
  PluginWorld world;
  ASSERT_TRUE(persistence::with_store_mut(world.state, [](store::AppStore& store) {
    // Compared as text, newest first, these run "9", "1234", "123", "10", so the limit of 3 drops
    // "10". Compared as numbers, "9" would be dropped instead.
    for (std::string created : {"9", "10", "1234", "123"}) {
      store::MediaAssetRecord record;
      record.id = "m" + created;
      record.created_at = created;
      store.media_assets.push_back(record);
    }
  }));
  RawOrveltPluginHomeWidget widget;
  widget.id = "stats";
  widget.title = "Stats";
  // The spaces show which fields are trimmed: the kind comes back unchanged, the source without
  // them.
  widget.kind = " metric ";
  widget.source = " media.recent ";
  widget.limit = 3;

  Json value = plugin_home_widget_value(world.state, "notes@local", home_manifest({"ui.home", "media.read"}), widget,
                                        "main");
  EXPECT_EQ(value["id"], "notes@local:stats");
  EXPECT_EQ(value["kind"], " metric ");
  EXPECT_EQ(value["source"], "media.recent");
  EXPECT_EQ(value["limit"], 3);
  // No order was set on the widget, so it counts as 0; the unset subtitle comes back as null.
  EXPECT_EQ(value["order"], 0);
  EXPECT_EQ(value["pluginName"], "notes");
  EXPECT_EQ(value["subtitle"], nullptr);
  EXPECT_EQ(value["zone"], "main");
  std::vector<std::string> created;
  for (const Json& asset : value["data"]["assets"]) created.push_back(asset["createdAt"]);
  // Byte order of the texts, not numbers.
  EXPECT_EQ(created, (std::vector<std::string>{"9", "1234", "123"}));

  // Without the capability the widget still comes, its data carries the failure.
  value = plugin_home_widget_value(world.state, "notes@local", home_manifest({"ui.home"}), widget, "sidebar");
  EXPECT_EQ(value["data"], (Json{{"error", "plugin `notes` requires `media.read` capability"}, {"success", false}}));
  EXPECT_EQ(value["zone"], "sidebar");

  // A blank source counts as none: source and data are null, and no capability is asked for, so an
  // empty list is enough. An unset limit becomes 4.
  widget.source = "   ";
  widget.limit.reset();
  value = plugin_home_widget_value(world.state, "notes@local", home_manifest({}), widget, "main");
  EXPECT_EQ(value["source"], nullptr);
  EXPECT_EQ(value["data"], nullptr);
  EXPECT_EQ(value["limit"], 4);

  // A given limit is clamped to 1 through 20, so 0 becomes 1 and 99 becomes 20.
  for (const auto& [limit, expected] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {7, 7}, {99, 20}}) {
    EXPECT_EQ(effective_plugin_data_limit(limit), expected);
  }

  RawOrveltPluginHomeAction action;
  action.id = "open";
  action.label = "Open";
  action.target = " kestrix ";
  action.order = -2;
  // Unset fields appear as null instead of being left out, the target keeps its spaces, and a
  // negative order is passed on.
  EXPECT_EQ(plugin_home_action_value("notes@local", home_manifest({}), action),
            (Json{{"icon", nullptr},
                  {"id", "notes@local:open"},
                  {"label", "Open"},
                  {"mode", nullptr},
                  {"order", -2},
                  {"pluginId", "notes@local"},
                  {"pluginName", "notes"},
                  {"prompt", nullptr},
                  {"target", " kestrix "},
                  {"tone", nullptr}}));
}

TEST(PluginHomeValues, OrderAndNewestFirstKeys) {
  // Only an integer that fits the signed range counts as an order. The missing one, 2.5, "2" and
  // the largest unsigned value all count as 0, so b, c, d and f stand between e at -1 and g at 1,
  // in the sequence they were given.
  std::vector<Json> items = {{{"id", "a"}, {"order", 2}},
                             {{"id", "b"}},
                             {{"id", "c"}, {"order", 2.5}},
                             {{"id", "d"}, {"order", "2"}},
                             {{"id", "e"}, {"order", -1}},
                             {{"id", "f"}, {"order", 18446744073709551615ull}},
                             {{"id", "g"}, {"order", 1}}};
  sort_home_items_by_order(items);
  std::string ids;
  for (const Json& item : items) ids += item["id"].get<std::string>();
  EXPECT_EQ(ids, "ebcdfga");

  // Times are numbers or texts holding a whole number, largest first. createdAt is used only when
  // updatedAt is absent: "created" counts as 5, but a null updatedAt gives 0 despite the 99 beside
  // it. The date text and the overflowing number also give 0 and keep their given sequence, ahead
  // of -3.
  std::vector<Json> nodes = {{{"id", "null"}, {"updatedAt", nullptr}, {"createdAt", 99}},
                             {{"id", "text"}, {"updatedAt", "1700000000000"}},
                             {{"id", "date"}, {"updatedAt", "2024-01-01T00:00:00Z"}},
                             {{"id", "created"}, {"createdAt", "+5"}},
                             {{"id", "number"}, {"updatedAt", 1800000000000}},
                             {{"id", "negative"}, {"updatedAt", "-3"}},
                             {{"id", "overflow"}, {"updatedAt", "99999999999999999999"}}};
  sort_json_items_by_updated_at(nodes);
  ids.clear();
  for (const Json& node : nodes) ids += node["id"].get<std::string>() + " ";
  EXPECT_EQ(ids, "number text created null date overflow negative ");
}

TEST(PluginHomeValues, DataSourcesAndTheirCapabilities) {
  PluginWorld world;
  ASSERT_TRUE(persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    store.settings = Json{{"workspace_dir", world.work("workspace").string()}};
    store.active_space_id = "default";
    // Stored out of order, so s3 coming first below shows that the recent list is sorted.
    for (std::string updated : {"2", "3", "1"}) {
      store::SubjectRecord subject;
      subject.id = "s" + updated;
      subject.updated_at = updated;
      store.subjects.push_back(subject);
    }
  }));
  // Subject sources accept either of two capabilities; this call uses one and the next call the
  // other. The limit does not cap a count.
  auto count = plugin_data_source_value(world.state, home_manifest({"assets.read"}), "subjects.count", 4, {}, {});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, (Json{{"source", "subjects.count"}, {"success", true}, {"total", 3}}));
  auto recent = plugin_data_source_value(world.state, home_manifest({"subjects.read"}), "subjects.recent", 2, {}, {});
  ASSERT_TRUE(recent) << recent.error();
  ASSERT_EQ((*recent)["subjects"].size(), 2u);
  EXPECT_EQ((*recent)["subjects"][0]["id"], "s3");

  struct Refusal {
    std::string source;
    std::string error;
  };
  // The last entry shows that a source name has to match exactly here: the widget function trims
  // its source before asking, this one does not. An unknown name is reported as such, not as a
  // lacking capability.
  for (const Refusal& r : std::vector<Refusal>{
           {"media.count", "plugin `notes` requires `media.read` capability"},
           {"knowledge.items", "plugin `notes` requires `knowledge.read` capability"},
           {"manuscripts.tree", "plugin `notes` requires `manuscripts.read` capability"},
           {"subjects.list", "plugin `notes` requires `subjects.read` or `assets.read` capability"},
           {"media.recent ", "unknown plugin data source `media.recent `"}}) {
    auto refused = plugin_data_source_value(world.state, home_manifest({"ui.home"}), r.source, 4, {}, {});
    ASSERT_FALSE(refused) << r.source;
    EXPECT_EQ(refused.error().message(), r.error);
  }

  // The manuscripts folder is made when missing; folders do not count, nested files do.
  const RawOrveltPluginManifest reader = home_manifest({"manuscripts.read", "knowledge.read"});
  // Even a count creates the folder, as the directory check below confirms.
  auto empty = plugin_data_source_value(world.state, reader, "manuscripts.count", 4, {}, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["total"], 0);
  const fs::path manuscripts = *workspace::workspace_root(world.state) / "manuscripts";
  EXPECT_TRUE(fs::is_directory(manuscripts));
  // Three files at three depths, plus the folders drafts, deep and empty, so the total tells files
  // from folders.
  write_file(manuscripts / "top.md", "# Top\n");
  write_file(manuscripts / "drafts" / "deep" / "inner.md", "# Inner\n");
  write_file(manuscripts / "drafts" / "second.md", "# Second\n");
  fs::create_directories(manuscripts / "empty");
  auto total = plugin_data_source_value(world.state, reader, "manuscripts.count", 4, {}, {});
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ((*total)["total"], 3);
  // Two of the three files come back as a flat list; which two is left open. A node without
  // isDirectory is taken as a file.
  auto files = plugin_data_source_value(world.state, reader, "manuscripts.recent", 2, {}, {});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ((*files)["items"].size(), 2u);
  for (const Json& node : (*files)["items"]) EXPECT_NE(node.value("isDirectory", false), true);
  auto tree = plugin_data_source_value(world.state, reader, "manuscripts.tree", 4, {}, {});
  ASSERT_TRUE(tree) << tree.error();
  // Only the top level is counted here: top.md, drafts and empty. That it equals the file total is
  // a coincidence.
  EXPECT_EQ((*tree)["items"].size(), 3u);

  // An empty catalogue: the page itself, without "source" or "success".
  auto page = plugin_data_source_value(world.state, reader, "knowledge.items", 4, std::string("note"), std::string("x"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["total"], 0);
  EXPECT_FALSE(page->contains("success"));
  // Unlike the page of items, the count names its source in the result.
  auto knowledge = plugin_data_source_value(world.state, reader, "knowledge.count", 4, {}, {});
  ASSERT_TRUE(knowledge) << knowledge.error();
  EXPECT_EQ((*knowledge)["total"], 0);
  EXPECT_EQ((*knowledge)["source"], "knowledge.count");
}

}  // namespace
}  // namespace vantor::plugin
