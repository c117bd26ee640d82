// The times a search's benches read from the program: with VANTOR_KNOWLEDGE_QUERY_TIMES
// set, each search writes one line on standard error with its time and the part of it
// spent in SQLite and Xapian; without it, none.
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

// Sets an environment variable while it lives.
class SetVariable {
 public:
  SetVariable(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) previous_ = was;
    ::setenv(name, value, 1);
  }
  ~SetVariable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

struct Times {
  long long total_ns, engine_ns;
};

// Every search's times line in `text`.
std::vector<Times> times_lines(const std::string& text) {
  static const std::regex line(R"(knowledge query times: total_ns=(\d+) engine_ns=(\d+) )");
  std::vector<Times> out;
  for (auto at = std::sregex_iterator(text.begin(), text.end(), line); at != std::sregex_iterator(); ++at) {
    out.push_back(Times{std::stoll((*at)[1]), std::stoll((*at)[2])});
  }
  return out;
}

void write_notes(const fs::path& docs) {
  fs::create_directories(docs);
  for (int index = 0; index < 12; ++index) {
    std::ofstream(docs / fmt::format("note-{}.md", index), std::ios::binary)
        << fmt::format("# Note {}\n\nThe contract of note {} was signed. A breach costs damages.\n\nOwn word: mark{:03}.\n",
                       index, index, index);
  }
}

TEST(KnowledgeQueryTimesHeadless, EachSearchWritesItsTimeAndItsEnginesPartOnlyWhenAsked) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  write_notes(docs);
  {
    SetVariable kept("VANTOR_KNOWLEDGE_QUERY_TIMES", "1");
    BuiltSource source(docs);
    ASSERT_FALSE(source.source_id.empty());
    source.wait_for_build("mark011", std::chrono::seconds(120));
    const std::size_t before = times_lines(source.child->stderr_tail()).size();
    for (const char* mode : {"lexical", "hybrid"}) {
      Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", "contract breach"},
                                                        {"retrievalMode", mode}, {"limit", 5}});
      ASSERT_EQ(found["ok"]["hits"].size(), 5u) << found;
    }
    // The stream is read beside the answers: wait for both lines.
    std::vector<Times> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((lines = times_lines(source.child->stderr_tail())).size() < before + 2 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(lines.size(), before + 2) << source.child->stderr_tail();
    for (std::size_t i = lines.size() - 2; i < lines.size(); ++i) {
      EXPECT_GT(lines[i].engine_ns, 0) << "the engines' part of a search was not counted";
      EXPECT_LE(lines[i].engine_ns, lines[i].total_ns);
    }
  }
  // Without the variable the program writes nothing of the kind.
  BuiltSource plain(docs);
  plain.wait_for_build("mark011", std::chrono::seconds(120));
  Json found = plain.invoke("knowledge:grep", Json{{"sourceId", plain.source_id}, {"query", "contract breach"}});
  ASSERT_FALSE(found["ok"]["hits"].empty()) << found;
  EXPECT_TRUE(times_lines(plain.child->stderr_tail()).empty()) << plain.child->stderr_tail();
}

}  // namespace
}  // namespace vantor::knowledge_index
