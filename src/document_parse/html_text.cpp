// src/document_parse/html_text.cpp
#include "document_parse/html_text.h"

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include <gumbo.h>

namespace vantor::document_parse {

namespace {

// Every block of the parser's memory, linked so that all of it is freed in one loop: the
// library frees its tree recursively, which a deeply nested page would run past the
// end of the stack.
struct Allocation {
  Allocation* previous;
  Allocation* next;
  alignas(std::max_align_t) unsigned char data[1];
};

struct ParserMemory {
  Allocation head{&head, &head, {0}};

  static void* allocate(void* userdata, size_t size) {
    auto* memory = static_cast<ParserMemory*>(userdata);
    void* raw = std::malloc(offsetof(Allocation, data) + size);
    // Nothing can be thrown through the parser's C frames, and it never checks for a
    // null block: out of memory ends the program, as it would with its own allocator.
    if (raw == nullptr) std::abort();
    auto* block = static_cast<Allocation*>(raw);
    block->next = &memory->head;
    block->previous = memory->head.previous;
    memory->head.previous->next = block;
    memory->head.previous = block;
    return block->data;
  }
  static void release(void*, void* pointer) {
    if (pointer == nullptr) return;
    auto* block = reinterpret_cast<Allocation*>(static_cast<unsigned char*>(pointer) - offsetof(Allocation, data));
    block->previous->next = block->next;
    block->next->previous = block->previous;
    std::free(block);
  }
  ~ParserMemory() {
    for (Allocation* block = head.next; block != &head;) {
      Allocation* next = block->next;
      std::free(block);
      block = next;
    }
  }
};

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR: case GUMBO_TAG_CAPTION: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_OL:
    case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE: case GUMBO_TAG_TITLE: case GUMBO_TAG_TR: case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

bool is_hidden(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
         tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_IFRAME || tag == GUMBO_TAG_OBJECT;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Builds the text line by line: pending breaks and spaces are written only before the
// next visible character, so no line starts or ends with a collapsed space.
class TextWriter {
 public:
  void text(std::string_view text, bool preformatted) {
    for (char c : text) {
      if (preformatted) {
        if (c == '\r') continue;
        if (c == '\n') {
          out_.push_back('\n');
          space_ = false;
          continue;
        }
        put(c);
      } else if (is_space(c)) {
        space_ = !line_start();
      } else {
        put(c);
      }
    }
  }
  void line_break() {
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
    space_ = false;
    tab_ = false;
  }
  void cell_break() {
    if (!line_start()) tab_ = true;
    space_ = false;
  }
  std::string take() {
    line_break();
    return std::move(out_);
  }

 private:
  bool line_start() const { return out_.empty() || out_.back() == '\n'; }
  void put(char c) {
    if (tab_) out_.push_back('\t');
    else if (space_) out_.push_back(' ');
    tab_ = space_ = false;
    out_.push_back(c);
  }
  std::string out_;
  bool space_ = false;
  bool tab_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  ParserMemory memory;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParserMemory::allocate;
  options.deallocator = &ParserMemory::release;
  options.userdata = &memory;
  options.max_errors = 0;  // the parse errors are not wanted, only the tree
  // The tree lives in `memory` and goes with it; gumbo_destroy_output is never called.
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr) return std::string();

  TextWriter writer;
  // The walk keeps its own stack; an entry with `leave` set closes its element.
  struct Step {
    const GumboNode* node;
    bool leave;
    bool preformatted;
  };
  std::vector<Step> stack{{output->document, false, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const GumboNode* node = step.node;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        writer.text(node->v.text.text, step.preformatted);
        break;
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        const GumboTag tag = node->type == GUMBO_NODE_DOCUMENT ? GUMBO_TAG_UNKNOWN : node->v.element.tag;
        if (step.leave) {
          if (is_block(tag)) writer.line_break();
          else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) writer.cell_break();
          break;
        }
        if (node->type != GUMBO_NODE_DOCUMENT && is_hidden(tag)) break;
        if (is_block(tag)) writer.line_break();
        const bool preformatted = step.preformatted || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA;
        stack.push_back({node, true, preformatted});
        for (unsigned int i = children.length; i > 0; --i) {
          stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false, preformatted});
        }
        break;
      }
      case GUMBO_NODE_COMMENT:
        break;
    }
  }
  return writer.take();
}

}  // namespace vantor::document_parse
