/*
 * Builds in code the JSON Schema values that sub-agent artifacts are checked against. Small
 * helpers stack up: bare sets the type, choice adds an enum, object_frame adds required names and
 * properties, and object_list wraps such a frame in an array. Each contract function nests these
 * helpers, and kNamedContracts ties it to its public name. schema_contract walks that table, runs
 * the matching function and otherwise answers an open object. No built schema is kept between
 * calls.
 */
#include "runtime/kestrix_orchestration/output_contracts.h"

#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantor::runtime::kestrix_orchestration {
namespace {

using Names = std::initializer_list<const char*>;
using Properties = std::initializer_list<std::pair<const char*, Json>>;

// {"type": type} and nothing else.
Json bare(const char* type) {
  Json schema = Json::object();
  schema["type"] = type;
  return schema;
}

// Starts from an explicit array, so an empty list gives [] and not the null that a default Json
// holds.
Json names_array(Names names) {
  Json array = Json::array();
  for (const char* name : names) array.push_back(name);
  return array;
}

// A text limited to the given values, kept in the order given.
Json choice(Names values) {
  Json schema = bare("string");
  // The enum narrows the string type: choice({"3:4", "1:1"}) gives {"type": "string", "enum":
  // ["3:4", "1:1"]}.
  schema["enum"] = names_array(values);
  return schema;
}

// The elements of an initializer list are const, so each schema is copied into the object, not
// moved. A name given twice would keep its last schema, because the assignment overwrites.
Json properties_object(Properties properties) {
  Json object = Json::object();
  for (const auto& [name, schema] : properties) object[name] = schema;
  return object;
}

// An object with its required names (in the order given) and property schemas.
Json object_frame(Names required, Properties properties) {
  Json schema = bare("object");
  // The two lists are not compared with each other. A property that is described but left out of
  // the required names is how a contract marks an optional field.
  schema["required"] = names_array(required);
  schema["properties"] = properties_object(properties);
  return schema;
}

// An array whose every element is an object of the given frame.
Json object_list(Names required, Properties properties) {
  Json schema = bare("array");
  // The frame describes one element, so its required names apply to each element in turn. No
  // minimum length is set, and an empty array fits.
  schema["items"] = object_frame(required, properties);
  return schema;
}

Json text() { return bare("string"); }
// Sets no lower or upper bound: the page and image indexes built on it are held to being integers
// and nothing more.
Json whole_number() { return bare("integer"); }

// Shared by the image elements of xhs_visual_brief and the top level of xhs_carousel_layout, so a
// ratio added here is admitted by both contracts.
Json aspect_ratio() { return choice({"3:4", "1:1", "4:5"}); }

// Only evidenceRefs is optional. Of the six recommendedFormat values, xhs_note_architecture
// accepts the first three as its own format; "checklist", for one, has no counterpart there.
Json xhs_topic_brief() {
  return object_frame(
      {"topic", "targetAudience", "userPainPoints", "contentAngle", "searchKeywords", "titleHooks",
       "recommendedFormat", "reason"},
      {{"topic", text()},
       {"targetAudience", string_array_schema()},
       {"userPainPoints", string_array_schema()},
       {"contentAngle", text()},
       {"searchKeywords", string_array_schema()},
       {"titleHooks", string_array_schema()},
       {"recommendedFormat", choice({"article_note", "image_text_note", "carousel_guide",
                                     "product_seeding", "experience_story", "checklist"})},
       {"reason", text()},
       {"evidenceRefs", string_array_schema()}});
}

// Sections and image plan entries have separate frames: a section may leave out suggestedVisual,
// while an image plan entry needs all four of its fields.
Json xhs_note_architecture() {
  return object_frame(
      {"format", "openingStrategy", "sections", "imagePlan"},
      {{"format", choice({"article_note", "image_text_note", "carousel_guide"})},
       {"openingStrategy", text()},
       {"sections", object_list({"id", "role", "headline", "keyMessage"},
                                {{"id", text()},
                                 {"role", text()},
                                 {"headline", text()},
                                 {"keyMessage", text()},
                                 {"suggestedVisual", text()}})},
       {"imagePlan", object_list({"pageIndex", "purpose", "textOverlay", "visualDirection"},
                                 {{"pageIndex", whole_number()},
                                  {"purpose", text()},
                                  {"textOverlay", text()},
                                  {"visualDirection", text()}})}});
}

// Only commentPrompt may be missing.
Json xhs_copy_package() {
  return object_frame({"titles", "coverTitle", "openingHook", "body", "cta", "hashtags", "toneNotes"},
                      {{"titles", string_array_schema()},
                       {"coverTitle", text()},
                       {"openingHook", text()},
                       {"body", text()},
                       {"cta", text()},
                       {"hashtags", string_array_schema()},
                       {"commentPrompt", text()},
                       {"toneNotes", string_array_schema()}});
}

// Required names work level by level. Both cover and images must be present, yet subText inside
// the cover may be missing, and an image of {"index": 1, "type": "photo", "aspectRatio": "1:1"} is
// complete without prompt, overlayText or sourceRequirement.
Json xhs_visual_brief() {
  return object_frame(
      {"cover", "images"},
      {{"cover", object_frame({"objective", "mainText", "visualStyle", "composition", "negativePrompt"},
                              {{"objective", text()},
                               {"mainText", text()},
                               {"subText", text()},
                               {"visualStyle", text()},
                               {"composition", text()},
                               {"negativePrompt", string_array_schema()}})},
       // An element's "type" property (the kind of image) is an ordinary key of its
       // "properties", apart from the element schema's own "type".
       {"images", object_list({"index", "type", "aspectRatio"},
                              {{"index", whole_number()},
                               {"type", choice({"ai_image", "photo", "screenshot", "text_card",
                                                "comparison", "diagram"})},
                               {"prompt", text()},
                               {"overlayText", text()},
                               {"sourceRequirement", text()},
                               {"aspectRatio", aspect_ratio()}})}});
}

Json xhs_image_assets() {
  // The cover image is optional and so are all its parts: no "required" key at all.
  Json cover_image = bare("object");
  // Set directly on the bare object, because object_frame with an empty name list would still
  // write "required": [].
  cover_image["properties"] =
      properties_object({{"path", text()}, {"prompt", text()}, {"usage", choice({"cover"})}});
  // coverImage is described but not required, so {"pages": [], "missingAssets": []} already fits.
  return object_frame({"pages", "missingAssets"},
                      {{"coverImage", cover_image},
                       {"pages", object_list({"index", "path", "source"},
                                             {{"index", whole_number()},
                                              {"path", text()},
                                              {"source", choice({"generated", "local_asset", "template"})},
                                              {"prompt", text()},
                                              {"overlayText", text()}})},
                       {"missingAssets", string_array_schema()}});
}

// imagePath and bodyText are optional whatever the layout: the schema does not tie them to a
// layout value, so an "image_with_caption" page fits without a path.
Json xhs_carousel_layout() {
  return object_frame(
      {"aspectRatio", "pages"},
      {{"aspectRatio", aspect_ratio()},
       {"pages", object_list({"index", "role", "headline", "layout"},
                             {{"index", whole_number()},
                              {"role", text()},
                              {"imagePath", text()},
                              {"headline", text()},
                              {"bodyText", text()},
                              {"layout", choice({"title_card", "image_with_caption", "split_compare",
                                                 "checklist", "quote"})}})}});
}

Json publish_package() {
  return object_frame({"titleOptions", "coverOptions", "body", "hashtags", "checklist"},
                      {{"titleOptions", string_array_schema()},
                       {"coverOptions", string_array_schema()},
                       {"body", text()},
                       {"hashtags", string_array_schema()},
                       {"checklist", string_array_schema()}});
}

// The fields are held one by one and not against each other; riskLevel does not decide which value
// approved may take.
Json compliance_report() {
  return object_frame({"riskLevel", "blockingIssues", "sensitiveTerms", "suggestedRewrites", "approved"},
                      {{"riskLevel", choice({"low", "medium", "high"})},
                       {"blockingIssues", string_array_schema()},
                       {"sensitiveTerms", string_array_schema()},
                       {"suggestedRewrites", string_array_schema()},
                       {"approved", bare("boolean")}});
}

Json review_agent_output() {
  // The score, patches and candidates are free-form: only their JSON type is held.
  return object_frame({"qualityScore", "blockingIssues", "suggestedPatches", "learningCandidates"},
                      {{"qualityScore", bare("object")},
                       {"blockingIssues", string_array_schema()},
                       {"suggestedPatches", bare("array")},
                       {"learningCandidates", bare("array")}});
}

// Holds a function pointer and not a finished schema, so the table can be constexpr and a schema
// is built only when its name is asked for.
struct NamedContract {
  std::string_view name;
  Json (*build)();
};

// The names are the lookup keys and need to stay distinct: the search stops at the first match, so
// a second entry under the same name would never be reached.
constexpr NamedContract kNamedContracts[] = {
    {"XhsTopicBrief", xhs_topic_brief},
    {"XhsNoteArchitecture", xhs_note_architecture},
    {"XhsCopyPackage", xhs_copy_package},
    {"XhsVisualBrief", xhs_visual_brief},
    {"XhsImageAssets", xhs_image_assets},
    {"XhsCarouselLayout", xhs_carousel_layout},
    {"PublishPackage", publish_package},
    {"ComplianceReport", compliance_report},
    {"ReviewAgentOutput", review_agent_output},
};

}  // namespace

// Stands outside the unnamed namespace because the header offers it to other files; the contract
// functions above reach it through that declaration.
Json string_array_schema() {
  Json schema = bare("array");
  schema["items"] = text();
  return schema;
}

// Compares whole names, case included: "PublishPackage" gives its schema, while "publishPackage"
// runs through the table and ends as {"type": "object", "description": "publishPackage"}.
Json schema_contract(std::string_view name) {
  for (const NamedContract& contract : kNamedContracts) {
    if (contract.name == name) return contract.build();
  }
  // An unknown name is not an error. With neither required names nor properties this admits an
  // object of whatever content, and the description keeps the name that was asked for.
  Json open = bare("object");
  open["description"] = std::string(name);
  return open;
}

}  // namespace vantor::runtime::kestrix_orchestration
