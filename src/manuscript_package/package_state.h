#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The package state object: what the front end shows of one manuscript package after
// every package operation, built afresh from the package folder's files.
namespace vantor::manuscript_package {

// One page of a rich-post plan that the caller has just written, with its page file.
struct WrittenRichpostPage {
  std::string id;
  // The plan element without its "id" (its "template", "blockIds", ...).
  const Json* element = nullptr;
  // The page file's modification time as found right after it was written or checked,
  // with the file a regular one; none: the state looks the file up itself.
  std::optional<std::int64_t> modified_ms;
  // The entry an earlier state of the same package folder path gave this page, with the
  // same element, place in the plan and time; taken as it is (none: built).
  const Json* entry = nullptr;
};

// What an operation that has just written a package's files holds of them, so the state
// does not read or look up again what it wrote. It must be what the files now hold.
struct WrittenPackageFiles {
  // The manifest as written (none: read it).
  const Json* manifest = nullptr;
  // Every page of the page plan as written, in plan order (none: read the plan file).
  const std::vector<WrittenRichpostPage>* richpost_pages = nullptr;
  // With `richpost_pages`: "richpostPages" is left an empty list, its count still that of
  // `richpost_pages`, for a caller that puts in the entries itself (RichpostPageEntries).
  bool leave_out_page_entries = false;
};

// The state's entries of the pages a caller has just written, one at a time: entry(page,
// n) is the "richpostPages" element the state gives the page at place n (from 1) of the
// plan. Used by one thread at a time.
class RichpostPageEntries {
 public:
  explicit RichpostPageEntries(const std::filesystem::path& package_path);
  ~RichpostPageEntries();
  RichpostPageEntries(const RichpostPageEntries&) = delete;
  RichpostPageEntries& operator=(const RichpostPageEntries&) = delete;

  Json entry(const WrittenRichpostPage& page, std::size_t position);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The state of the package at the folder, or an error text.
Result<Json> get_manuscript_package_state(const std::filesystem::path& package_path);
// The same, built with what the caller has just written in hand.
Result<Json> get_manuscript_package_state(const std::filesystem::path& package_path,
                                          const WrittenPackageFiles& written);

}  // namespace vantor::manuscript_package
