/*
 * Maps three library command requests between JSON and C++ records: each Schema specialization
 * pairs wire keys with member pointers, and the macros at the end build on those schemas. The
 * specializations stand in vantor, which encloses record_io, and come before the macros because a
 * template must be specialized before its first use.
 */
#include "commands/library/requests.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Schema<commands::library::KnowledgeListPageRequest> {
  using R = commands::library::KnowledgeListPageRequest;
  // Keys are spelled here apart from the members, so renaming a member leaves the wire format
  // alone: "readyForWanderOnly" fills ready_for_wander_only.
  static constexpr std::string_view name = "KnowledgeListPageRequest";
  static constexpr auto fields =
      std::make_tuple(optional("cursor", &R::cursor), optional("limit", &R::limit),
                      optional("kind", &R::kind), optional("query", &R::query),
                      optional("sort", &R::sort),
                      optional("readyForWanderOnly", &R::ready_for_wander_only));
};

template <>
struct record_io::Schema<commands::library::KnowledgeItemDetailRequest> {
  using R = commands::library::KnowledgeItemDetailRequest;
  static constexpr std::string_view name = "KnowledgeItemDetailRequest";
  // Both are required, unlike the fields of the other two requests.
  static constexpr auto fields =
      std::make_tuple(required("itemId", &R::item_id), required("kind", &R::kind));
};

template <>
struct record_io::Schema<commands::library::KnowledgeRebuildCatalogRequest> {
  using R = commands::library::KnowledgeRebuildCatalogRequest;
  static constexpr std::string_view name = "KnowledgeRebuildCatalogRequest";
  static constexpr auto fields =
      std::make_tuple(optional("mode", &R::mode), optional("sourceId", &R::source_id),
                      optional("includeVisualIndex", &R::include_visual_index));
};

namespace commands::library {
VANTOR_DEFINE_RECORD_IO(KnowledgeListPageRequest)
VANTOR_DEFINE_RECORD_IO(KnowledgeItemDetailRequest)
VANTOR_DEFINE_RECORD_IO(KnowledgeRebuildCatalogRequest)
}  // namespace commands::library

}  // namespace vantor
