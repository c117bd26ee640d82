/*
 * Checks how a voice is bound to a subject, listed for a TTS model and looked up again. Binding
 * and patching change the subject's voice record in the store, where a target model adds an entry
 * to voiceMappings beside the main voice id. The listing and lookup functions read such records
 * and choose between the mapping entries and the main voice by model. Some take the world's state
 * and others a plain list of subjects, so those tests need no world.
 */
#include "voice_service/subject_voice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_world.h"
#include "voice_service/requests.h"

namespace vantor::voice_service {
namespace {

// The request as its channel reads it.
VoiceBindRequest bind_request(const Json& payload) { return read_voice_bind_request(payload).value(); }

using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

std::vector<std::string> item_ids(const std::vector<Json>& items) {
  std::vector<std::string> ids;
  // The order is kept, so the comparisons below check the order of the items as well as their ids.
  for (const Json& item : items) ids.push_back(item["voiceId"].get<std::string>());
  return ids;
}

TEST(SubjectVoiceBinding, BindsAndMapsByTargetModel) {
  VoiceWorld world;
  world.start();
  world.set_subjects({subject_with_voice("s1", "Ann", nullptr)});

  // The id comes in as "voice" and the owner as "subjectId"; the calls below use other accepted
  // names for the same two fields.
  auto plain = bind_subject_voice(*world.state, bind_request(Json{{"subjectId", "s1"}, {"voice", "v-plain"}}));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["ownerAssetId"], "s1");
  EXPECT_EQ((*plain)["success"], true);
  Json patch = (*plain)["voice"];
  EXPECT_EQ(patch["voiceId"], "v-plain");
  EXPECT_EQ(patch["voice_id"], "v-plain");
  EXPECT_EQ(patch["status"], "ready");
  EXPECT_TRUE(patch.contains("updatedAt"));
  // The four keys are the two spellings of the id, the status and the time. Without a target model
  // no mapping is added, and the status falls back to "ready".
  EXPECT_EQ(patch.size(), 4u);

  auto mapped = bind_subject_voice(*world.state, bind_request(Json{{"ownerAssetId", "s1"},
                                                      {"voiceId", "v-tts"},
                                                      {"ttsModel", " SPEECH-2.8-Turbo "},
                                                      {"language", nullptr},
                                                      {"status", "custom"}}));
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ((*mapped)["voice"]["ttsModel"], " SPEECH-2.8-Turbo ");  // the payload's text, unchanged

  const store::SubjectRecord stored = world.subjects().at(0);
  ASSERT_TRUE(stored.voice);
  const Json& record = *stored.voice;
  EXPECT_EQ(record["voiceId"], "v-tts");
  // A null given in the payload is stored as null, and the given status "custom" replaces the
  // default "ready".
  EXPECT_EQ(record["language"], nullptr);
  EXPECT_EQ(record["status"], "custom");
  // The model text is used in two forms: " SPEECH-2.8-Turbo " is trimmed and lowered for the key,
  // but merely trimmed for the entry's target fields.
  const Json& entry = record["voiceMappings"]["speech-2.8-turbo"];
  EXPECT_EQ(entry["voiceId"], "v-tts");
  EXPECT_EQ(entry["targetTtsModel"], "SPEECH-2.8-Turbo");
  EXPECT_EQ(entry["target_tts_model"], "SPEECH-2.8-Turbo");
  // The subject and its voice carry the same time of change.
  EXPECT_EQ(stored.updated_at, record["updatedAt"]);

  // The subject catalogue on disk holds the new record too.
  const Json catalog = VoiceWorld::read_json(world.workspace / "assets" / "catalog.json");
  ASSERT_TRUE(catalog.contains("subjects")) << catalog.dump();
  EXPECT_EQ(catalog["subjects"][0]["voice"]["voiceId"], "v-tts");

  // An unknown subject is an ordinary answer with success set to false, while a missing owner or
  // voice id below is an error result.
  auto unknown = bind_subject_voice(*world.state, bind_request(Json{{"id", "nobody"}, {"voiceId", "v"}}));
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, (Json{{"error", "资产不存在"}, {"success", false}}));

  EXPECT_EQ(bind_subject_voice(*world.state, bind_request(Json{{"voiceId", "v"}})).error().message(),
            "voice.bindAsset requires ownerAssetId");
  EXPECT_EQ(bind_subject_voice(*world.state, bind_request(Json{{"assetId", "s1"}})).error().message(),
            "voice.bindAsset requires voiceId");
}

TEST(SubjectVoiceBinding, PatchDropsLastErrorAndReplacesANonObjectRecord) {
  VoiceWorld world;
  world.start();
  // The first record is a string, which cannot take keys and has to be replaced by an object; the
  // second holds an old error.
  world.set_subjects({subject_with_voice("s1", "Ann", "not an object"),
                      subject_with_voice("s2", "Bob", {{"status", "failed"}, {"lastError", "boom"}})});
  ASSERT_TRUE(patch_subject_voice_state(*world.state, "s1", Json{{"status", "queued"}}));
  ASSERT_TRUE(patch_subject_voice_state(*world.state, "s2", Json{{"status", "queued"}, {"jobId", "j1"}}));
  // Patching a subject that does not exist succeeds and changes nothing; the count of two below
  // shows that none was added.
  ASSERT_TRUE(patch_subject_voice_state(*world.state, "missing", Json{{"status", "queued"}}));
  const auto subjects = world.subjects();
  EXPECT_EQ((*subjects[0].voice)["status"], "queued");
  // The patch does not mention lastError, so its removal is part of patching itself: an old error
  // must not outlive a new status.
  EXPECT_FALSE(subjects[1].voice->contains("lastError"));
  EXPECT_EQ((*subjects[1].voice)["jobId"], "j1");
  EXPECT_EQ(subjects.size(), 2u);
}

TEST(SubjectVoiceItems, FilterByRequestedModel) {
  // The main voice and one entry share model-a, another entry has a model of its own, and the
  // speech-02 entry has failed.
  const Json record{{"voiceId", "main"},
                    {"targetTtsModel", "model-a"},
                    {"voiceMappings",
                     {{"model-a", {{"voiceId", "a-entry"}, {"targetTtsModel", "model-a"}}},
                      {"model-b", {{"voiceId", "b-entry"}, {"targetTtsModel", "model-b"}}},
                      {"speech-02", {{"voiceId", "failed-entry"}, {"targetTtsModel", "speech-02"}, {"status", "failed"}}}}}};
  const std::vector<store::SubjectRecord> subjects{subject_with_voice("s1", "Ann", record),
                                            subject_with_voice("s2", "Bob", {{"voice_id", "untargeted"}}),
                                            subject_with_voice("s3", "Cy", nullptr)};
  EXPECT_EQ(item_ids(subject_voice_items_for_model(subjects, "model-b")), (std::vector<std::string>{"b-entry"}));
  // An empty model means no filter. Ann's usable mapping entries come first, then her main voice,
  // then Bob's; Cy has no voice and adds nothing.
  EXPECT_EQ(item_ids(subject_voice_items_for_model(subjects, "")),
            (std::vector<std::string>{"a-entry", "b-entry", "main", "untargeted"}));
  // A record without a target model is offered for MiniMax models only; a failed
  // mapping entry gives no item.
  EXPECT_EQ(item_ids(subject_voice_items_for_model(subjects, "speech-02")), (std::vector<std::string>{"untargeted"}));
  EXPECT_TRUE(subject_voice_items_for_model(subjects, "cosyvoice-v3.5-plus").empty());

  store::SubjectRecord with_sample = subject_with_voice("s4", "Dee", {{"voiceId", "v"}, {"cloneModel", "c"}});
  with_sample.voice_path = "voice.wav";
  // The item is built from both arguments: name, owner and sample path come from the subject, ids
  // and models from the voice record.
  const Json item = subject_voice_list_item(with_sample, *with_sample.voice).value();
  // Fields the record lacks are present as null, not left out, and a missing status reads "ready".
  // Comparing the whole object pins the set of keys too.
  EXPECT_EQ(item, (Json{{"id", "v"},           {"value", "v"},       {"voiceId", "v"},
                        {"voice_id", "v"},     {"name", "Dee"},      {"title", "Dee"},
                        {"status", "ready"},   {"source", "subject"}, {"ownerAssetId", "s4"},
                        {"assetId", "s4"},     {"subjectId", "s4"},  {"sampleFilePath", "voice.wav"},
                        {"language", nullptr}, {"targetTtsModel", nullptr}, {"target_tts_model", nullptr},
                        {"ttsModel", nullptr}, {"cloneModel", "c"},  {"provider", nullptr}}));
}

TEST(SubjectVoiceLookups, VoiceIdForModelAndJobOwnership) {
  VoiceWorld world;
  world.start();
  // The model-a entry has a null id while the main voice targets model-a as well, so the cases
  // show which of the two is asked first.
  const Json record{{"voiceId", "main"},
                    {"targetTtsModel", "model-a"},
                    {"jobId", "job-main"},
                    {"voiceMappings",
                     {{"model-a", {{"voiceId", nullptr}, {"targetTtsModel", "model-a"}, {"jobId", "job-a"}}},
                      {"speech-02", {{"voiceId", "mm"}, {"targetTtsModel", "speech-02"}, {"status", "failed"}}}}}};
  world.set_subjects({subject_with_voice("s1", "Ann", record),
                      subject_with_voice("s2", "Bob", {{"voiceId", "plain"}, {"jobId", "job-plain"}})});

  struct IdCase {
    const char* subject;
    const char* model;
    std::optional<std::string> id;
  };
  // The model-a entry decides even though its id is null, so "main" is not used in its place. For
  // model-c there is no entry and the main voice targets another model. Bob's voice names no
  // target: it answers for speech-2.8-hd but not for cosyvoice-v3.5-plus.
  for (const IdCase& c : {IdCase{"s1", "model-a", std::nullopt},  // queued clone: no id yet
                          IdCase{"s1", "speech-02", "mm"},        // a failed entry still answers
                          IdCase{"s1", "model-c", std::nullopt}, IdCase{"s2", "speech-2.8-hd", "plain"},
                          IdCase{"s2", "cosyvoice-v3.5-plus", std::nullopt}, IdCase{"nobody", "model-a", std::nullopt}}) {
    auto id = subject_voice_id_for_tts_model_state(*world.state, c.subject, c.model);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, c.id) << c.subject << " " << c.model;
  }

  struct JobCase {
    const char* subject;
    const char* job;
    const char* model;
    bool owns;
  };
  // A blank job id matches Ann. For model-a the entry's "job-a" counts and the record's own
  // "job-main" does not. Nothing in her record concerns model-z, so "other" is accepted there. Bob
  // has no mappings, so his top-level job id decides, and an unknown subject owns no job.
  for (const JobCase& c : {JobCase{"s1", " ", "model-a", true}, JobCase{"s1", "job-a", "model-a", true},
                           JobCase{"s1", "job-main", "model-a", false}, JobCase{"s1", "other", "model-z", true},
                           JobCase{"s2", "job-plain", "speech-02", true}, JobCase{"s2", "old", "speech-02", false},
                           JobCase{"nobody", "job", "model-a", false}}) {
    auto owns = subject_voice_job_matches_state(*world.state, c.subject, c.job, c.model);
    ASSERT_TRUE(owns) << owns.error();
    EXPECT_EQ(*owns, c.owns) << c.subject << " " << c.job << " " << c.model;
  }
}

TEST(SubjectVoiceLookups, TtsModelBoundToAVoiceId) {
  // Both subjects hold "v2", but Ann's entry names no target model, so the search goes on to Bob.
  const std::vector<store::SubjectRecord> subjects{
      subject_with_voice("s1", "Ann", {{"voiceId", "v1"}, {"voiceMappings", {{"m", {{"voiceId", "v2"}}}}}}),
      subject_with_voice("s2", "Bob", {{"voiceId", "v2"}, {"ttsModel", "speech-2.8-turbo"}})};
  // The id is trimmed before the search. "v1" is found without a model and a blank id matches
  // nothing, and both give no value.
  EXPECT_EQ(tts_model_for_voice_id_from_subjects(subjects, " v2 "), "speech-2.8-turbo");
  EXPECT_EQ(tts_model_for_voice_id_from_subjects(subjects, "v1"), std::nullopt);
  EXPECT_EQ(tts_model_for_voice_id_from_subjects(subjects, " "), std::nullopt);
}

}  // namespace
}  // namespace vantor::voice_service
