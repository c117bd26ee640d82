#pragma once

// The text of every knowledge item, for ranking the items by similarity to a text.

#include <string>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::workspace::loaders {

struct KnowledgeSourceText {
  std::string id;
  std::string text;  // several of the item's text fields, joined by line feeds
  Json meta;         // {"kind", "title"}, and "rootPath" for document sources
};

// One entry per knowledge note, then per saved video, then per document source, each
// in store order. A note's text is its title, content and transcript; a video's its
// title, description, summary and subtitle content; a document source's its name, root
// path and sample files. Absent fields count as empty texts. Reads the records by
// reference, so it runs under the caller's store read; never fails.
std::vector<KnowledgeSourceText> knowledge_source_texts(const store::AppStore& store);

}  // namespace vantor::workspace::loaders
