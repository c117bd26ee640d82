#include "base/result.h"

#include <cerrno>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/io_error.h"

namespace vantor {
namespace {

Result<int> refused_lookup() { return fail(ErrorKind::refused, "media job lease lost: j-1"); }

// An error passed on whole keeps its kind through any number of callers; a new text
// made from it is a new error of kind other.
Result<int> passed_on() {
  auto inner = refused_lookup();
  if (!inner) return fail(std::move(inner.error()));
  return *inner;
}

Result<int> reworded() {
  auto inner = refused_lookup();
  if (!inner) return fail("could not read: " + inner.error().message());
  return *inner;
}

TEST(ResultError, TheKindTravelsWithTheTextAndTheTextStaysAsWritten) {
  const auto direct = passed_on();
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().is(ErrorKind::refused));
  EXPECT_EQ(direct.error().message(), "media job lease lost: j-1");

  const auto wrapped = reworded();
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().kind(), ErrorKind::other);
  EXPECT_EQ(wrapped.error().message(), "could not read: media job lease lost: j-1");

  // A plain text, whether a literal or a built string, is kind other.
  const Result<void> literal = fail("状态锁已损坏");
  const Result<void> built = fail(std::string("a") + "b");
  EXPECT_EQ(literal.error().kind(), ErrorKind::other);
  EXPECT_EQ(built.error().message(), "ab");
}

// An error is no text: nothing turns it into one unasked, and it compares with no text,
// so no caller can decide on its words without asking for them.
static_assert(!std::is_convertible_v<Error, std::string>);
static_assert(!std::is_convertible_v<Error, std::string_view>);
static_assert(!std::is_base_of_v<std::string, Error>);
template <class Text>
concept ComparesWithText = requires(const Error& error, const Text& text) {
  error == text;
  text != error;
};
static_assert(!ComparesWithText<const char*>);
static_assert(!ComparesWithText<std::string>);
static_assert(!ComparesWithText<std::string_view>);
static_assert(ComparesWithText<Error>);

// A failed system call keeps its number; the system's words for it are made when the
// message is asked for, worded as file errors are shown everywhere, and stay the same
// wherever the error goes: formatted, written to a stream, given more facts.
TEST(ResultError, ASystemFailureIsWordedFromItsNumberWhenShown) {
  struct Case {
    std::string_view name;
    Error error;
    std::string shown;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"a context before the reason", os_error(std::error_code(ENOENT, std::generic_category()), "failed to read x: "),
       "failed to read x: No such file or directory (os error 2)", ENOENT},
      {"words on both sides", os_error(std::error_code(EACCES, std::system_category()), "无法创建（", "）。请重试。"),
       "无法创建（Permission denied (os error 13)）。请重试。", EACCES},
      {"the reason alone", os_error(std::error_code(ENOSPC, std::system_category())),
       "No space left on device (os error 28)", ENOSPC},
      {"errno as it was", (errno = EROFS, last_os_error("write: ")), "write: Read-only file system (os error 30)",
       EROFS},
      {"a library's own error, no number", os_error(std::make_error_code(std::io_errc::stream), "read: "),
       "read: " + std::make_error_code(std::io_errc::stream).message(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.error.message(), c.shown);
    EXPECT_EQ(c.error.os_errno(), c.number);
    EXPECT_EQ(fmt::format("{}", c.error), c.shown);
    std::ostringstream written;
    written << c.error;
    EXPECT_EQ(written.str(), c.shown);
    const Error with_status = c.error.with_facts([](ErrorFacts& facts) { facts.http_status = 500; });
    EXPECT_EQ(with_status.message(), c.shown);
    EXPECT_EQ(with_status.os_errno(), c.number);
  }
  const Error read = os_error(std::error_code(ENOENT, std::generic_category()), "failed to read x: ");
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::generic_category())), "No such file or directory (os error 2)");
  // Told again with more words, the reason is said once, and the number stays a fact.
  const Error retold("无法读取：" + read.message(), read);
  EXPECT_EQ(retold.message(), "无法读取：failed to read x: No such file or directory (os error 2)");
  EXPECT_EQ(retold.os_errno(), ENOENT);
}

// Two errors are the same failure when their kind, words and facts are.
TEST(ResultError, ErrorsAreEqualWhenKindWordsAndFactsAre) {
  const Error full = os_error(std::error_code(ENOSPC, std::system_category()), "save: ");
  EXPECT_EQ(Error("状态锁已损坏"), Error("状态锁已损坏"));
  EXPECT_EQ(full, os_error(std::error_code(ENOSPC, std::system_category()), "save: "));
  EXPECT_NE(Error("lease lost"), Error("lease lost", ErrorKind::refused));
  EXPECT_NE(Error("lease lost"), Error("lease gone"));
  EXPECT_NE(full, Error(full.message()));
  const Result<int> failed = fail("无法识别的 weekday: *");
  EXPECT_EQ(failed, fail("无法识别的 weekday: *"));
}

}  // namespace
}  // namespace vantor
