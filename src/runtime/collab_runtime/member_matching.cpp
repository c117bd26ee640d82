/*
 * Ranks the members of a session for a task by how many search terms their records and agent cards
 * hold. The request's texts are cut into distinct lowercase terms once, each member is scored
 * against that same query, and the scored list is sorted and then cut to the limit. Terms and
 * member texts are both ASCII-lowered before a plain substring search, so a change to one side has
 * to be made on the other. Scoring ranks but does not exclude: a busy or ill-suited member stays
 * in the list with a low or negative score. The store is only read.
 */
#include "runtime/collab_runtime/member_matching.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/role_profiles.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"

namespace vantor {

// `limit` is taken as given, zero and negative values included; matching replaces those by its
// default.
VANTOR_RECORD(runtime::collab_runtime::CollabMemberMatchRequest, "CollabMemberMatchRequest",
    optional("sessionId", &R::session_id), optional("roleId", &R::role_id),
    optional("taskType", &R::task_type), optional("title", &R::title), optional("objective", &R::objective),
    optional("description", &R::description), defaulted("requiredCapabilities", &R::required_capabilities),
    defaulted("requiredToolFamilies", &R::required_tool_families),
    defaulted("preferredTasks", &R::preferred_tasks), optional("limit", &R::limit));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;

namespace {

// Used when a member's card gives no whole number above 0 as its thread limit.
constexpr std::int64_t kDefaultExecutorThreads = 5;
constexpr std::size_t kDefaultCandidateLimit = 5;

// Hyphen and underscore separate, so "code-review" and "code_review" give the same two terms. The
// escaped characters are the full-width parentheses, comma, colon and semicolon and the
// ideographic full stop, so Chinese text is cut at its own punctuation. Signs not listed stay
// inside a term: "c++" remains whole.
bool is_term_separator(char32_t c) {
  if (is_unicode_white_space(c)) return true;
  switch (c) {
    case U'(': case U')': case U',': case U'-': case U'.': case U'/': case U':': case U';': case U'_': case U'|':
    case U'\uFF08': case U'\uFF09': case U'\uFF0C': case U'\uFF1A': case U'\uFF1B': case U'\u3002':
      return true;
    default:
      return false;
  }
}

// The code point of the UTF-8 character at `at` that is `length` bytes long; a byte
// that starts no complete character stands for itself and separates nothing.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
  // Plain `char` may be signed; without the cast a byte from 0x80 up could turn negative and spoil
  // the shifts.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    // The bytes EF BC 8C give 0xF000, 0xF00 and 0x0C, together 0xFF0C, the full-width comma.
    case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    case 4:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    // A stray byte becomes U+FFFD because its bare value could be taken for a separator: 0x85 and
    // 0xA0 are white space when read as code points.
    default: return byte(0) < 0x80 ? byte(0) : 0xFFFD;
  }
}

// Adds a segment as a lowercase term unless it is blank, shorter than two characters or already
// there. A single letter would be found in almost any text, and a repeated word would otherwise
// score twice. Terms keep the order of their first appearance.
void add_term(std::vector<std::string>& terms, std::string_view segment) {
  segment = trim_text(segment);
  if (segment.empty()) return;
  std::string term = ascii_lower(segment);
  if (char_count(term) < 2) return;
  if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
}

// True when the lowered text equals or contains the term.
bool text_holds_term(std::string_view lowered, std::string_view term) {
  // Containment runs one way: the term "test" is found in "testing", but the term "testing" is not
  // found in "test".
  return lowered.find(term) != std::string_view::npos;
}

// Counts the member's tasks in this session alone. Blocked tasks still take up capacity; a task
// with no member counts for nobody.
std::size_t count_active_load(const store::AppStore& store, std::string_view session_id, std::string_view member_id) {
  return static_cast<std::size_t>(std::count_if(
      store.collab_tasks.begin(), store.collab_tasks.end(), [&](const auto& task) {
        return task.session_id == session_id && task.member_id && *task.member_id == member_id &&
               (task.status == "in_progress" || task.status == "running" || task.status == "blocked");
      }));
}

// How many terms match the member: through one of its own list entries (ASCII-lowered,
// untrimmed) first, else through one of the card lists; each term counts once.
std::size_t count_member_terms(const std::vector<std::string>& own_entries, std::initializer_list<const Json*> card_lists,
                               const std::vector<std::string>& terms) {
  // With terms "python" and "test", an own entry "Python" and card entries "python" and "testing",
  // the result is 2: "python" is settled by the own entry and not counted again.
  std::size_t matched = 0;
  for (const std::string& term : terms) {
    const bool own = std::any_of(own_entries.begin(), own_entries.end(),
                                 [&](const std::string& entry) { return text_holds_term(ascii_lower(entry), term); });
    bool found = own;
    for (const Json* list : card_lists) {
      if (found) break;
      // Asking for one term at a time gives 0 or 1, which is what lets the loop stop at the first
      // list that has it. A null list gives 0.
      found = match_array_terms(list, {term}) > 0;
    }
    if (found) ++matched;
  }
  return matched;
}

// The request in the form the scoring needs: role, task type and terms are lowercase, so they can
// be compared with lowered member texts directly. The task type earns points solely through
// `preferred_terms`, which include its words.
struct MatchQuery {
  std::string session_id;
  std::optional<std::string> role_id;
  std::optional<std::string> task_type;
  std::vector<std::string> objective_terms;
  std::vector<std::string> capability_terms;
  std::vector<std::string> tool_family_terms;
  std::vector<std::string> preferred_terms;
};

// Score and name are held beside the JSON value so that sorting need not look inside it.
struct Candidate {
  std::int64_t score = 0;
  std::string display_name;
  Json value;
};

// Adds up weighted counts and notes a reason for each that applied. A matching role (35), one
// preferred task (20), two capabilities (30) and one active task (-5) give 80, with reasons such
// as "capability:2".
Candidate score_member(const store::AppStore& store, const MatchQuery& query, const CollabMemberRecord& member) {
  const Json card = agent_card_for_member(member);
  const auto pointer = [&](const char* path) -> const Json* {
    const Json::json_pointer at(path);
    // `at` on a const value throws for a missing path, so presence is checked first; a missing
    // path becomes null, which the readers of these lists count as no match.
    return card.contains(at) ? &card.at(at) : nullptr;
  };
  const auto key = [&](std::string_view name) { return json_member(&card, name); };

  const auto limit_value = json_whole_i64(pointer("/capacity/maxExecutorThreads"));
  // A limit of 0 or below would make even an idle member count as full, so it gives way to the
  // default.
  const std::int64_t executor_limit = limit_value && *limit_value > 0 ? *limit_value : kDefaultExecutorThreads;
  const auto active_load = static_cast<std::int64_t>(count_active_load(store, query.session_id, member.id));

  std::int64_t score = 0;
  Json reasons = Json::array();
  // A count of 0 adds neither points nor a reason, so the reasons name just what moved the score.
  const auto add_counted = [&](std::string_view reason, std::size_t count, std::int64_t weight) {
    if (count == 0) return;
    reasons.push_back(std::string(reason) + ":" + std::to_string(count));
    score += weight * static_cast<std::int64_t>(count);
  };

  // This sets the score rather than adding to it, so it has to stay the first step; points given
  // earlier would be lost. The member's role is lowered but not trimmed.
  if (query.role_id && ascii_lower(member.role_id) == *query.role_id) {
    reasons.push_back("role_exact");
    score = 35;
  }
  add_counted("preferred_task", match_array_terms(key("preferredTasks"), query.preferred_terms), 20);
  add_counted("capability",
              count_member_terms(member.capabilities, {key("capabilities"), key("specialties")}, query.capability_terms),
              15);
  add_counted("tool_family",
              count_member_terms(member.allowed_tools,
                                 {pointer("/toolPolicy/allowedFamilies"), pointer("/toolPolicy/allowedTools")},
                                 query.tool_family_terms),
              12);
  // The two lists are counted separately: a term found in both specialties and "goodAt" brings 16
  // points, whereas a capability term counts once however many lists hold it.
  add_counted("objective_fit",
              match_array_terms(key("specialties"), query.objective_terms) +
                  match_array_terms(key("goodAt"), query.objective_terms),
              8);
  std::string profile_text;
  bool first = true;
  for (std::string_view name : {"oneLine", "persona", "decisionBoundary"}) {
    const Json* text = key(name);
    if (text == nullptr || !text->is_string()) continue;
    // Terms contain no white space, so the space between parts stops a term from matching across
    // the end of one part and the start of the next.
    if (!first) profile_text += ' ';
    profile_text += text->get_ref<const std::string&>();
    first = false;
  }
  profile_text = ascii_lower(profile_text);
  add_counted("profile_text",
              static_cast<std::size_t>(std::count_if(query.objective_terms.begin(), query.objective_terms.end(),
                                                     [&](const std::string& term) {
                                                       return text_holds_term(profile_text, term);
                                                     })),
              2);
  // A term that is both a preferred and an objective term is counted twice here, so one avoided
  // word can cost 50 points.
  add_counted("avoid_task",
              match_array_terms(key("avoidTasks"), query.preferred_terms) +
                  match_array_terms(key("avoidTasks"), query.objective_terms),
              -25);
  // Being full replaces the cost per task: with a limit of 5, four active tasks cost 20 points and
  // five cost 100.
  if (active_load >= executor_limit) {
    reasons.push_back("capacity_full");
    score -= 100;
  } else if (active_load > 0) {
    add_counted("active_load", static_cast<std::size_t>(active_load), -5);
  }
  // Reached when nothing counted for or against the member, so its score is 0 and the reasons are
  // still not empty.
  if (reasons.empty()) reasons.push_back("fallback_available");

  Candidate candidate;
  candidate.score = score;
  candidate.display_name = member.display_name;
  candidate.value = Json{{"memberId", member.id},
                         {"displayName", member.display_name},
                         {"roleId", member.role_id},
                         {"status", member.status},
                         {"score", score},
                         {"reasons", std::move(reasons)},
                         {"activeExecutorCount", active_load},
                         {"maxExecutorThreads", executor_limit},
                         {"agentCard", card}};
  return candidate;
}

std::optional<std::string> lowered(std::optional<std::string> text) {
  if (text) *text = ascii_lower(*text);
  return text;
}

// An absent value is written as null, so its key is still present in the answer.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Cuts the texts at separators: "Code-review, API" gives "code", "review" and "api". The comma and
// the space after it leave an empty segment between them, which `add_term` drops.
std::vector<std::string> normalized_match_terms(const std::vector<std::string>& texts) {
  std::vector<std::string> terms;
  for (const std::string& text : texts) {
    std::size_t segment_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      // Moving by whole characters lets multi-byte separators be recognised and keeps cuts at
      // character borders. The loop relies on a length of at least 1 to move on.
      const std::size_t length = utf8_char_length(text, at);
      if (is_term_separator(code_point_at(text, at, length))) {
        add_term(terms, std::string_view(text).substr(segment_start, at - segment_start));
        segment_start = at + length;
      }
      at += length;
    }
    // The last segment has no separator behind it. After a closing separator it starts at the end
    // of the text, which `substr` allows, and is empty.
    add_term(terms, std::string_view(text).substr(segment_start));
  }
  return terms;
}

// Counts terms, not entries: "api" and "test" against the entries "API test" and "test plan" give
// 2. A null or non-array value counts 0, so card look-ups can be passed in unchecked, and entries
// that are not texts are passed over.
std::size_t match_array_terms(const Json* value, const std::vector<std::string>& terms) {
  if (value == nullptr || !value->is_array() || terms.empty()) return 0;
  std::vector<std::string> entries;
  for (const Json& entry : *value) {
    if (!entry.is_string()) continue;
    const std::string_view text = trim_text(entry.get_ref<const std::string&>());
    if (!text.empty()) entries.push_back(ascii_lower(text));
  }
  return static_cast<std::size_t>(std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return text_holds_term(entry, term); });
  }));
}

Result<CollabMemberMatchRequest> read_collab_member_match_request(const Json& payload) {
  return read_settled_request<CollabMemberMatchRequest>(payload, [](CollabMemberMatchRequest& r) {
    settle_request_texts({&r.session_id, &r.role_id, &r.task_type, &r.title, &r.objective, &r.description});
    settle_request_texts(r.required_capabilities);
    settle_request_texts(r.required_tool_families);
    settle_request_texts(r.preferred_tasks);
  });
}

Result<Json> match_collab_members_for_task(const store::AppStore& store, const CollabMemberMatchRequest& request) {
  MatchQuery query;
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  if (find_collab_session(store, *session_id) == nullptr) return fail("协作会话不存在");
  query.session_id = *session_id;
  // A missing limit, 0 and -1 all lead to the default of 5 candidates.
  const std::size_t limit = positive_limit(request.limit).value_or(kDefaultCandidateLimit);
  query.role_id = lowered(request.role_id);
  query.task_type = lowered(request.task_type);
  std::vector<std::string> objective_texts;
  for (const auto* text : {&request.title, &request.objective, &request.description}) {
    if (*text) objective_texts.push_back(**text);
  }
  query.objective_terms = normalized_match_terms(objective_texts);
  query.capability_terms = normalized_match_terms(request.required_capabilities);
  query.tool_family_terms = normalized_match_terms(request.required_tool_families);
  // Works on a copy since the request is const. The task type joins before the cutting, so
  // "code_review" adds the terms "code" and "review", each worth 20 points when matched.
  auto preferred_texts = request.preferred_tasks;
  if (query.task_type) preferred_texts.push_back(*query.task_type);
  query.preferred_terms = normalized_match_terms(preferred_texts);

  std::vector<Candidate> candidates;
  for (const CollabMemberRecord& member : list_collab_members(store, query.session_id)) {
    candidates.push_back(score_member(store, query, member));
  }
  // Equal scores go by display name, and members equal in both keep the order of the member
  // listing, so the same store and request give the same ranking.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.display_name < b.display_name;
  });
  // The cut has to follow the sort; before it, the best member could be dropped.
  if (candidates.size() > limit) candidates.resize(limit);
  Json ranked = Json::array();
  for (Candidate& candidate : candidates) ranked.push_back(std::move(candidate.value));
  // The answer repeats the query as it was used, lowered and cut into terms, so a score can be
  // traced to the words behind it.
  return Json{{"sessionId", query.session_id},
              {"query",
               Json{{"roleId", optional_text(query.role_id)},
                    {"taskType", optional_text(query.task_type)},
                    {"objectiveTerms", query.objective_terms},
                    {"requiredCapabilities", query.capability_terms},
                    {"requiredToolFamilies", query.tool_family_terms},
                    {"preferredTasks", query.preferred_terms}}},
              {"candidates", std::move(ranked)}};
}

}  // namespace vantor::runtime::collab_runtime
