#include "library/requests.h"

#include <limits>

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Codec<library::Count> {
  using Count = library::Count;
  static constexpr std::string_view kName = "usize";

  static bool read_value(Json&& value, Count& out, std::string& error) {
    if (!value.is_number()) {
      error = invalid_type(value, kName);
      return false;
    }
    if (!check_integer(value, kName, 0, std::numeric_limits<std::uint64_t>::max(), error)) return false;
    out.value = value.get<std::uint64_t>();
    return true;
  }
  static bool read_text(JsonCursor& cursor, Count& out) {
    if (!expect_value_start(cursor)) return false;
    const char first = cursor.peek();
    if (first != '-' && (first < '0' || first > '9')) return fail_invalid_type(cursor, kName);
    Json number;
    if (!cursor.parse_number(number)) return false;
    std::string error;
    if (!read_value(std::move(number), out, error)) return cursor.fail_here(std::move(error));
    return true;
  }
  static OrderedJson to_ordered(const Count& count) { return count.value; }
  static Json to_value(const Count& count) { return count.value; }
  static void write_text(TextOut& out, const Count& count) { write_text_unsigned(out, count.value); }
};

VANTOR_RECORD(library::KnowledgeListPageRequest, "KnowledgeListPageRequest",
    optional("cursor", &R::cursor), optional("limit", &R::limit), optional("kind", &R::kind),
    optional("query", &R::query), optional("sort", &R::sort),
    optional("readyForWanderOnly", &R::ready_for_wander_only));

VANTOR_RECORD(library::KnowledgeItemDetailRequest, "KnowledgeItemDetailRequest",
    required("itemId", &R::item_id), required("kind", &R::kind));

VANTOR_RECORD(library::KnowledgeRebuildCatalogRequest, "KnowledgeRebuildCatalogRequest",
    optional("mode", &R::mode), optional("sourceId", &R::source_id),
    optional("includeVisualIndex", &R::include_visual_index));

namespace library {
VANTOR_DEFINE_RECORD_IO(KnowledgeListPageRequest)
VANTOR_DEFINE_RECORD_IO(KnowledgeItemDetailRequest)
VANTOR_DEFINE_RECORD_IO(KnowledgeRebuildCatalogRequest)
}  // namespace library

}  // namespace vantor
