/*
 * Checks the editor command language on Json values in memory, without a package or files.
 * apply_editor_command changes the project it is given in place, and apply_editor_commands runs a
 * list of commands, makes sure of a motion track and normalises the items.
 * normalize_editor_ai_command is tested apart from both: it reduces a proposed command to the
 * members of its type or rejects it. The builders at the top supply one small project, and most
 * tests compare a changed copy with the expected Json. A command that finds no target is skipped
 * with success, while a missing container is an error.
 */
#include "manuscripts/editor/editor_commands.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "manuscripts/editor/editor_ai_commands.h"

namespace vantor::manuscripts {
namespace {

// Carries no "ui" member, so the set_track_ui test can see it being created.
Json editor_commands_track(const std::string& id, const std::string& kind, int order) {
  return Json{{"id", id}, {"kind", kind}, {"name", id}, {"order", order}};
}

Json editor_commands_item(const std::string& id, const std::string& track, int from, int duration) {
  return Json{{"id", id}, {"type", "media"}, {"trackId", track}, {"fromMs", from}, {"durationMs", duration}};
}

// A project with every member the commands need.
Json editor_commands_project() {
  // "a" covers 0 to 2000 on V1 and "b" covers 2000 to 6000 on T1, while A1 is empty. There is no
  // motion track, and the three tracks hold orders 0 to 2, so an added one gets order 3.
  return Json{
      {"assets", Json::array()},
      {"tracks", Json::array({editor_commands_track("V1", "video", 0), editor_commands_track("A1", "audio", 1),
                              editor_commands_track("T1", "text", 2)})},
      {"items", Json::array({editor_commands_item("a", "V1", 0, 2000), editor_commands_item("b", "T1", 2000, 4000)})},
      {"stage", Json::object()},
      {"animationLayers", Json::array()}};
}

// Takes the project by value: the command changes this copy, and the caller's project stays usable
// as the "before" value. A skipped command must still report success to pass here.
Json editor_commands_applied(Json project, const Json& command) {
  auto applied = apply_editor_command(project, command);
  EXPECT_TRUE(applied) << command.dump() << ": " << applied.error();
  return project;
}

// An element without an id shows up as "?" instead of throwing. The elements have to be objects,
// since `value` throws on anything else.
std::vector<std::string> editor_commands_ids(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& element : list) ids.push_back(element.value("id", std::string("?")));
  return ids;
}

TEST(EditorCommandLanguage, AddTrackNumbersIdsByKindLetter) {
  struct Case {
    std::vector<std::string> existing;
    Json command;
    std::string id;
    std::string kind;
  };
  // The new number is one above the highest number found after the kind's letter, so gaps stay
  // open: V1 and V3 give V4. "V02" reads as 2 and gives V3. "V", "Video" and "V2a" hold no whole
  // number, which leaves V-5 and gives V-4. The kind "overlay" shares the letter V with video, and
  // a missing or null kind means video.
  for (const Case& c : std::vector<Case>{
           {{"V1", "V3"}, {{"type", "add_track"}}, "V4", "video"},
           {{"V1"}, {{"type", "add_track"}, {"kind", "audio"}}, "A1", "audio"},
           {{"V1", "V02", "V-5"}, {{"type", "add_track"}, {"kind", "video"}}, "V3", "video"},
           {{"V-5", "V", "Video", "V2a"}, {{"type", "add_track"}}, "V-4", "video"},
           {{"S1"}, {{"type", "add_track"}, {"kind", "subtitle"}}, "S2", "subtitle"},
           {{"V1"}, {{"type", "add_track"}, {"kind", "overlay"}}, "V2", "overlay"},
           {{"V1"}, {{"type", "add_track"}, {"kind", nullptr}}, "V2", "video"},
           {{"V1"}, {{"type", "add_track"}, {"kind", "text"}, {"trackId", "Titles"}}, "Titles", "text"},
           // A taken id would make two tracks share items; a fresh one is made instead.
           {{"V1", "T1"}, {{"type", "add_track"}, {"kind", "text"}, {"trackId", "V1"}}, "T2", "text"},
       }) {
    Json project = {{"tracks", Json::array()}};
    // Only the ids matter for numbering, so the existing tracks carry nothing else.
    for (const std::string& id : c.existing) project["tracks"].push_back(Json{{"id", id}});
    const Json after = editor_commands_applied(project, c.command);
    const Json& added = after["tracks"].back();
    EXPECT_EQ(added["id"], c.id) << c.command.dump();
    EXPECT_EQ(added["kind"], c.kind) << c.command.dump();
    EXPECT_EQ(added["name"], c.id);
    // The order equals the number of tracks before the call, which puts the new track last.
    EXPECT_EQ(added["order"], c.existing.size());
    EXPECT_EQ(added["ui"], (Json{{"collapsed", false},
                                 {"hidden", false},
                                 {"locked", false},
                                 {"muted", false},
                                 {"solo", false},
                                 {"volume", 1.0}}));
  }
}

TEST(EditorCommandLanguage, SplitCutsAnItemAtATimelineTime) {
  Json project = editor_commands_project();
  project["items"] = Json::array({Json{{"id", "clip"},
                                       {"type", "media"},
                                       {"trackId", "V1"},
                                       {"fromMs", 1000},
                                       {"durationMs", 4000},
                                       {"trimInMs", 500},
                                       {"trimOutMs", 7},
                                       {"assetId", "x"}},
                                  editor_commands_item("after", "V1", 5000, 1000)});
  // The clip covers 1000 to 5000, so a cut at 3000 leaves 2000 ms on both sides. The second half
  // starts 2000 ms further into its source, which makes its trimInMs 500 + 2000 = 2500. Other
  // members, such as trimOutMs and assetId, are copied unchanged.
  const Json split = editor_commands_applied(project, {{"type", "split_item"}, {"itemId", "clip"}, {"splitMs", 3000}});
  ASSERT_EQ(split["items"].size(), 3u);
  EXPECT_EQ(split["items"][0]["durationMs"], 2000);
  EXPECT_EQ(split["items"][0]["fromMs"], 1000);
  EXPECT_EQ(split["items"][0]["trimInMs"], 500);
  const Json& second = split["items"][1];
  EXPECT_TRUE(std::regex_match(second["id"].get<std::string>(), std::regex("item-[0-9]+"))) << second["id"];
  EXPECT_EQ(second["fromMs"], 3000);
  EXPECT_EQ(second["durationMs"], 2000);
  EXPECT_EQ(second["trimInMs"], 2500);
  EXPECT_EQ(second["trimOutMs"], 7);
  EXPECT_EQ(second["assetId"], "x");
  // The new half goes right behind the item it came from, not to the end of the list.
  EXPECT_EQ(split["items"][2]["id"], "after");

  // At the very start or end, with a time written as a fraction, or on an unknown item,
  // nothing changes.
  for (const Json& command : {Json{{"type", "split_item"}, {"itemId", "clip"}, {"splitMs", 1000}},
                              Json{{"type", "split_item"}, {"itemId", "clip"}, {"splitMs", 5000}},
                              Json{{"type", "split_item"}, {"itemId", "clip"}, {"splitMs", 3000.0}},
                              Json{{"type", "split_item"}, {"itemId", "nope"}, {"splitMs", 3000}},
                              Json{{"type", "split_item"}, {"splitMs", 3000}}}) {
    // The whole project is compared, so a skipped split may not leave even a small trace such as a
    // changed duration.
    EXPECT_EQ(editor_commands_applied(project, command), project) << command.dump();
  }
}

TEST(EditorCommandLanguage, SplitsInOneMillisecondGetDistinctIds) {
  Json project = editor_commands_project();
  project["items"] = Json::array({editor_commands_item("long", "V1", 0, 100000)});
  // The cuts run from the end towards the start because "long" keeps the first part and shrinks.
  // After the cut at 90000 it covers 0 to 90000, so 80000 still lies inside; going upwards, the
  // second cut would already miss it. Nine cuts make ten items.
  for (int cut = 90000; cut > 0; cut -= 10000) {
    ASSERT_TRUE(apply_editor_command(project, {{"type", "split_item"}, {"itemId", "long"}, {"splitMs", cut}}));
  }
  std::vector<std::string> ids = editor_commands_ids(project["items"]);
  ASSERT_EQ(ids.size(), 10u);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // An id a stored item already has is never handed out again.
  Json taken = editor_commands_project();
  taken["items"] = Json::array({editor_commands_item("long", "V1", 0, 4000)});
  // Takes the number make_id hands out now; `substr(5)` drops the "item-" in front of it.
  const std::string next = make_id("item");
  const std::int64_t next_ms = std::stoll(next.substr(5));
  // Occupies the next fifty numbers with stored items, so an id made right afterwards is likely to
  // meet one that is taken and has to move past it.
  for (std::int64_t ms = next_ms + 1; ms <= next_ms + 50; ++ms) {
    taken["items"].push_back(editor_commands_item("item-" + std::to_string(ms), "X", 0, 1));
  }
  ASSERT_TRUE(apply_editor_command(taken, {{"type", "split_item"}, {"itemId", "long"}, {"splitMs", 1000}}));
  ids = editor_commands_ids(taken["items"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(EditorCommandLanguage, ItemCommandsMoveRetimeUpdateAndDelete) {
  const Json project = editor_commands_project();
  // Holds the complete item list expected after the command, so changes to items that were not
  // addressed are caught too.
  struct Case {
    Json command;
    Json expected_items;
  };
  const Json a = project["items"][0];
  const Json b = project["items"][1];
  // Works on a copy of the item; `update` replaces or adds the top-level members named in the
  // patch.
  auto with = [](Json item, const Json& patch) {
    item.update(patch);
    return item;
  };
  // A start cannot fall below 0: 2000 - 10000 becomes 0. The 7 among the ids matches nothing. A
  // null in retime_item leaves the member alone, while other values are stored without a type
  // check, as "soon" shows. In delete_item an itemIds list wins over itemId even when it is empty,
  // so nothing is deleted; delete_items does not look at itemId. add_item appends whatever value
  // it gets, even the number 5.
  for (const Case& c : std::vector<Case>{
           {{{"type", "move_items"}, {"itemIds", {"b", 7}}, {"deltaMs", -10000}},
            Json::array({a, with(b, {{"fromMs", 0}})})},
           {{{"type", "move_items"}, {"itemIds", {"a", "b"}}, {"deltaMs", 500}, {"targetTrackId", "A1"}},
            Json::array(
                {with(a, {{"fromMs", 500}, {"trackId", "A1"}}), with(b, {{"fromMs", 2500}, {"trackId", "A1"}})})},
           {{{"type", "retime_item"}, {"itemId", "b"}, {"durationMs", 3000}, {"fromMs", nullptr}},
            Json::array({a, with(b, {{"durationMs", 3000}})})},
           {{{"type", "retime_item"}, {"itemId", "b"}, {"fromMs", "soon"}},
            Json::array({a, with(b, {{"fromMs", "soon"}})})},
           {{{"type", "update_item"}, {"itemId", "a"}, {"patch", {{"text", "hi"}, {"trackId", "T1"}}}},
            Json::array({with(a, {{"text", "hi"}, {"trackId", "T1"}}), b})},
           {{{"type", "update_item"}, {"itemId", "a"}, {"patch", "not an object"}}, Json::array({a, b})},
           {{{"type", "delete_item"}, {"itemIds", Json::array()}, {"itemId", "a"}}, Json::array({a, b})},
           {{{"type", "delete_item"}, {"itemId", "a"}}, Json::array({b})},
           {{{"type", "delete_items"}, {"itemId", "a"}}, Json::array({a, b})},
           {{{"type", "delete_items"}, {"itemIds", {"a", "b"}}}, Json::array()},
           {{{"type", "add_item"}, {"item", 5}}, Json::array({a, b, 5})},
           // Unknown types, a type in other letter case and a command that is not an
           // object are skipped.
           {{{"type", "Split_Item"}, {"itemId", "a"}, {"splitMs", 1000}}, Json::array({a, b})},
           {{{"itemId", "a"}}, Json::array({a, b})},
           {Json::array({1}), Json::array({a, b})},
       }) {
    EXPECT_EQ(editor_commands_applied(project, c.command)["items"], c.expected_items) << c.command.dump();
  }
}

TEST(EditorCommandLanguage, TrackCommandsReorderDeleteAndPatchTheUi) {
  const Json project = editor_commands_project();
  // Joins id and order, so the place in the list and the stored number are checked together.
  auto orders = [](const Json& tracks) {
    std::vector<std::string> order;
    for (const Json& track : tracks) order.push_back(track["id"].get<std::string>() + ":" + track["order"].dump());
    return order;
  };
  // V1 stands first but carries order 9. Without a direction the move is up, which is impossible
  // from the first place, yet the tracks are renumbered by their place in the list and V1 gets 0.
  Json renumbered = project;
  renumbered["tracks"][0]["order"] = 9;
  EXPECT_EQ(orders(editor_commands_applied(renumbered, {{"type", "reorder_tracks"}, {"trackId", "V1"}})["tracks"]),
            (std::vector<std::string>{"V1:0", "A1:1", "T1:2"}));
  EXPECT_EQ(orders(editor_commands_applied(
                project, {{"type", "reorder_tracks"}, {"trackId", "V1"}, {"direction", "down"}})["tracks"]),
            (std::vector<std::string>{"A1:0", "V1:1", "T1:2"}));
  // Only the exact word "down" moves a track down. "DOWN" is treated as up, so T1 goes from place
  // 2 to place 1.
  EXPECT_EQ(orders(editor_commands_applied(
                project, {{"type", "reorder_tracks"}, {"trackId", "T1"}, {"direction", "DOWN"}})["tracks"]),
            (std::vector<std::string>{"V1:0", "T1:1", "A1:2"}));
  // With an unknown id even the renumbering is left out: the order 9 survives.
  EXPECT_EQ(editor_commands_applied(renumbered, {{"type", "reorder_tracks"}, {"trackId", "nope"}}), renumbered);

  // Deleting a track takes its items along, so "a" disappears with V1, and the remaining tracks
  // are numbered from 0 again.
  const Json deleted = editor_commands_applied(project, {{"type", "delete_tracks"}, {"trackIds", {"V1"}}});
  EXPECT_EQ(orders(deleted["tracks"]), (std::vector<std::string>{"A1:0", "T1:1"}));
  EXPECT_EQ(editor_commands_ids(deleted["items"]), (std::vector<std::string>{"b"}));

  Json with_ui = project;
  with_ui["tracks"][1]["ui"] = {{"muted", false}, {"volume", 1.0}, {"nested", {{"x", 1}}}};
  // The patch is merged at the top level only: volume stays, but "nested" is replaced as a whole,
  // so its "x" is gone.
  const Json patched = editor_commands_applied(
      with_ui, {{"type", "set_track_ui"}, {"trackId", "A1"}, {"patch", {{"muted", true}, {"nested", {{"y", 2}}}}}});
  EXPECT_EQ(patched["tracks"][1]["ui"], (Json{{"muted", true}, {"volume", 1.0}, {"nested", {{"y", 2}}}}));
  const Json first_ui =
      editor_commands_applied(project, {{"type", "set_track_ui"}, {"trackId", "T1"}, {"patch", {{"hidden", true}}}});
  EXPECT_EQ(first_ui["tracks"][2]["ui"], (Json{{"hidden", true}}));
  // Without a patch the command still creates the empty ui object.
  EXPECT_EQ(editor_commands_applied(project, {{"type", "set_track_ui"}, {"trackId", "T1"}})["tracks"][2]["ui"],
            Json::object());
}

TEST(EditorCommandLanguage, StageAssetAndLayerCommands) {
  const Json project = editor_commands_project();
  // What counts is that the key is present, not its value: a null `visible` is stored as null.
  // Only the map that is needed gets created in the empty stage.
  const Json hidden =
      editor_commands_applied(project, {{"type", "update_stage_item"}, {"itemId", "a"}, {"visible", nullptr}});
  EXPECT_EQ(hidden["stage"], (Json{{"itemVisibility", {{"a", nullptr}}}}));
  // An empty patch still creates an entry for the item. The lock and the group go into maps of
  // their own, and no visibility map appears because the command does not name it.
  const Json transformed = editor_commands_applied(
      project,
      {{"type", "update_stage_item"}, {"itemId", "a"}, {"patch", Json::object()}, {"locked", true}, {"groupId", "g"}});
  EXPECT_EQ(
      transformed["stage"],
      (Json{{"itemTransforms", {{"a", Json::object()}}}, {"itemLocks", {{"a", true}}}, {"itemGroups", {{"a", "g"}}}}));
  const Json merged =
      editor_commands_applied(transformed, {{"type", "update_stage_item"}, {"itemId", "a"}, {"patch", {{"x", 4}}}});
  EXPECT_EQ(merged["stage"]["itemTransforms"], (Json{{"a", {{"x", 4}}}}));

  // The maps are checked one by one when they are needed. A list in place of itemLocks does not
  // disturb a change of visibility, but it stops a change of the lock.
  Json odd_locks = project;
  odd_locks["stage"]["itemLocks"] = Json::array();
  EXPECT_TRUE(apply_editor_command(odd_locks, {{"type", "update_stage_item"}, {"itemId", "a"}, {"visible", true}}));
  auto refused = apply_editor_command(odd_locks, {{"type", "update_stage_item"}, {"itemId", "a"}, {"locked", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Stage itemLocks missing");

  Json assets = project;
  assets["assets"] = Json::array({{{"id", "x"}, {"old", true}}, {{"id", "y"}}});
  // An asset with a known id is replaced whole, so "old" does not survive. An empty or missing id
  // is skipped, and an unknown id is appended.
  const Json upserted = editor_commands_applied(
      assets, {{"type", "upsert_assets"},
               {"assets", {{{"id", "x"}, {"new", true}}, {{"id", ""}}, {{"name", "no id"}}, {{"id", "z"}}}}});
  EXPECT_EQ(upserted["assets"], Json::array({{{"id", "x"}, {"new", true}}, {{"id", "y"}}, {{"id", "z"}}}));

  Json layers =
      editor_commands_applied(project, {{"type", "animation_layer_create"}, {"layer", {{"id", "L"}, {"name", "n"}}}});
  // Creating without a layer appends an empty object. It has no id, so the update and the delete
  // of "L" below pass it by.
  layers = editor_commands_applied(layers, {{"type", "animation_layer_create"}});
  layers = editor_commands_applied(layers,
                                   {{"type", "animation_layer_update"}, {"layerId", "L"}, {"patch", {{"name", "m"}}}});
  EXPECT_EQ(layers["animationLayers"], Json::array({{{"id", "L"}, {"name", "m"}}, Json::object()}));
  layers = editor_commands_applied(layers, {{"type", "animation_layer_delete"}, {"layerId", "L"}});
  EXPECT_EQ(layers["animationLayers"], Json::array({Json::object()}));
}

TEST(EditorCommandLanguage, MissingMembersStopTheCommandsThatNeedThem) {
  struct Case {
    Json command;
    std::string error;
  };
  // Apart from the track to reorder, these commands name no target, yet they fail instead of being
  // skipped: the container is checked before the ids are looked at.
  for (const Case& c : std::vector<Case>{
           {{{"type", "upsert_assets"}}, "Editor project assets missing"},
           {{{"type", "add_track"}}, "Editor project tracks missing"},
           {{{"type", "delete_tracks"}}, "Editor project tracks missing"},
           {{{"type", "reorder_tracks"}, {"trackId", "V1"}}, "Editor project tracks missing"},
           {{{"type", "set_track_ui"}}, "Editor project tracks missing"},
           {{{"type", "add_item"}, {"item", Json::object()}}, "Editor project items missing"},
           {{{"type", "update_item"}}, "Editor project items missing"},
           {{{"type", "delete_item"}}, "Editor project items missing"},
           {{{"type", "delete_items"}}, "Editor project items missing"},
           {{{"type", "split_item"}}, "Editor project items missing"},
           {{{"type", "move_items"}}, "Editor project items missing"},
           {{{"type", "retime_item"}}, "Editor project items missing"},
           {{{"type", "update_stage_item"}}, "Editor project stage missing"},
       }) {
    // The members exist but have the wrong type, and that is reported as missing, just like an
    // absent member.
    Json project = {{"items", "no"}, {"tracks", 1}, {"assets", nullptr}, {"stage", Json::array()}};
    auto applied = apply_editor_command(project, c.command);
    ASSERT_FALSE(applied) << c.command.dump();
    EXPECT_EQ(applied.error().message(), c.error) << c.command.dump();
  }
  // Here the stage itself is fine and the error comes one level deeper, from the map that the
  // patch needs. No itemId is required to get that far.
  Json project = {{"stage", {{"itemTransforms", 1}}}};
  auto transforms = apply_editor_command(project, {{"type", "update_stage_item"}, {"patch", Json::object()}});
  ASSERT_FALSE(transforms);
  EXPECT_EQ(transforms.error().message(), "Stage itemTransforms missing");
  // Creating a layer needs a project that can hold members, so a list is turned down with an error
  // of its own.
  Json not_an_object = Json::array();
  auto layer = apply_editor_command(not_an_object, {{"type", "animation_layer_create"}});
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().message(), "Editor project must be an object");
  // "add_item" without an item is skipped before anything is checked.
  EXPECT_TRUE(apply_editor_command(project, {{"type", "add_item"}}));
}

TEST(EditorCommandLanguage, AListEnsuresTheMotionTrackAndNormalises) {
  Json project = editor_commands_project();
  // The later item is listed first, so the test can tell sorting by start from keeping the list
  // order.
  project["items"] =
      Json::array({editor_commands_item("late", "V1", 5000, 2000), editor_commands_item("early", "V1", 1000, 3000)});
  // Even an empty list adds the motion track and normalises the items.
  ASSERT_TRUE(apply_editor_commands(project, Json::array()));
  const Json& motion = project["tracks"].back();
  EXPECT_EQ(motion["id"], "M1");
  EXPECT_EQ(motion["kind"], "motion");
  EXPECT_EQ(motion["order"], 3);
  // The primary video track is packed from 0 in start order.
  EXPECT_EQ(editor_commands_ids(project["items"]), (std::vector<std::string>{"early", "late"}));
  // "early" moves from 1000 to 0 and lasts 3000 ms, so "late" moves from 5000 to 3000. The gaps
  // close and the durations stay.
  EXPECT_EQ(project["items"][0]["fromMs"], 0);
  EXPECT_EQ(project["items"][1]["fromMs"], 3000);

  // The first failing command ends the list.
  Json failing = editor_commands_project();
  // A control run: the same kinds of command pass while the assets list exists. upsert_assets
  // without any assets is valid and does nothing.
  auto applied = apply_editor_commands(
      failing, Json::array({{{"type", "add_track"}, {"kind", "audio"}},
                            {{"type", "upsert_assets"}},
                            {{"type", "update_stage_item"}, {"itemId", "a"}, {"visible", true}}}));
  ASSERT_TRUE(applied) << applied.error();
  // `failing` now holds the result of the first list. Taking the assets away makes the second
  // command of the next list the one that fails.
  failing.erase("assets");
  applied = apply_editor_commands(
      failing, Json::array({{{"type", "add_track"}}, {{"type", "upsert_assets"}}, {{"type", "add_track"}}}));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "Editor project assets missing");
}

TEST(EditorAiCommandNormaliser, KeepsTheTypesMembersWithDefaults) {
  // An empty `clean` means that the proposed command is rejected as a whole.
  struct Case {
    Json proposed;
    std::optional<Json> clean;
  };
  // Unknown members are dropped and missing ones get a default that depends on the type: deltaMs
  // 0, direction "up", and for patch an empty object in update_item but null in update_stage_item.
  // A null that is present stays null, and values are not checked, so "3s" passes. The type has to
  // match exactly, including case and blanks. add_item and delete_items are rejected here although
  // apply_editor_command accepts them.
  for (const Case& c : std::vector<Case>{
           {{{"type", "split_item"}, {"itemId", "a"}, {"splitMs", 1500}, {"extra", 1}},
            Json{{"type", "split_item"}, {"itemId", "a"}, {"splitMs", 1500}}},
           {{{"type", "move_items"}, {"itemIds", {"a"}}},
            Json{{"type", "move_items"}, {"itemIds", {"a"}}, {"deltaMs", 0}, {"targetTrackId", nullptr}}},
           {{{"type", "reorder_tracks"}, {"trackId", "V1"}},
            Json{{"type", "reorder_tracks"}, {"trackId", "V1"}, {"direction", "up"}}},
           {{{"type", "update_stage_item"}},
            Json{{"type", "update_stage_item"},
                 {"itemId", nullptr},
                 {"patch", nullptr},
                 {"visible", nullptr},
                 {"locked", nullptr},
                 {"groupId", nullptr}}},
           {{{"type", "update_item"}}, Json{{"type", "update_item"}, {"itemId", nullptr}, {"patch", Json::object()}}},
           {{{"type", "add_track"}, {"kind", nullptr}},
            Json{{"type", "add_track"}, {"kind", nullptr}, {"trackId", nullptr}}},
           {{{"type", "delete_item"}, {"itemIds", {"a"}}}, Json{{"type", "delete_item"}, {"itemId", nullptr}}},
           {{{"type", "retime_item"}, {"itemId", "a"}, {"durationMs", "3s"}},
            Json{{"type", "retime_item"}, {"itemId", "a"}, {"fromMs", nullptr}, {"durationMs", "3s"}}},
           {{{"type", "upsert_assets"}}, Json{{"type", "upsert_assets"}, {"assets", Json::array()}}},
           {{{"type", "animation_layer_create"}}, Json{{"type", "animation_layer_create"}, {"layer", Json::object()}}},
           {{{"type", "animation_layer_delete"}, {"layerId", "L"}},
            Json{{"type", "animation_layer_delete"}, {"layerId", "L"}}},
           {{{"type", "Split_item"}}, std::nullopt},
           {{{"type", " split_item"}}, std::nullopt},
           {{{"type", "add_item"}, {"item", 1}}, std::nullopt},
           {{{"type", "delete_items"}}, std::nullopt},
           {{{"type", 3}}, std::nullopt},
           {Json::array({{{"type", "split_item"}}}), std::nullopt},
       }) {
    // The null fromMs filled in for retime_item fits the apply side, where a null leaves the start
    // as it is.
    EXPECT_EQ(normalize_editor_ai_command(c.proposed), c.clean) << c.proposed.dump();
  }
}

}  // namespace
}  // namespace vantor::manuscripts
