// src/document_parse/zip_archive.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document_parse/xml_stream.h"

typedef struct zip zip_t;

namespace vantor::document_parse {

// No member of an office document may inflate past this, whether read whole or piece by
// piece.
inline constexpr std::uint64_t kOfficeMemberLimit = 256ull * 1024 * 1024;

// One member as the archive's directory declares it.
struct ZipMemberInfo {
  std::string name;  // as stored (UTF-8 where the archive says so)
  std::uint64_t size = 0;  // declared uncompressed size
  bool is_directory = false;
};

// A read-only ZIP archive from a file or from bytes held in memory. Reading a member
// counts the inflated bytes: a member that inflates past its declared size fails, so a
// forged directory cannot make a reader allocate more than it was promised.
class ZipArchive {
 public:
  // Fails with the operating system's text when the file cannot be opened, and with
  // the ZIP reader's text when it is not an archive.
  static Result<ZipArchive> open_file(const std::filesystem::path& path);
  static Result<ZipArchive> open_bytes(std::string_view bytes);

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  std::uint64_t member_count() const;
  Result<ZipMemberInfo> member_info(std::uint64_t index) const;
  std::vector<std::string> member_names() const;
  // The index of the member with exactly this name.
  std::optional<std::uint64_t> locate(std::string_view name) const;
  // Opens the member, as a check that it can be read (an encrypted member cannot).
  Result<void> check_openable(std::uint64_t index) const;
  // The whole member; fails when it cannot be opened, inflates past its declared size,
  // or is declared larger than `limit`.
  Result<std::string> read(std::uint64_t index, std::uint64_t limit) const;
  // The member inflated piece by piece into `sink`, which returns false to stop: the
  // rest is never inflated, so a reader that needs only a bounded part of a huge member
  // holds no more than one piece at a time. Fails like `read`.
  Result<void> read_chunks(std::uint64_t index, std::uint64_t limit,
                           const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Closer {
    void operator()(zip_t* archive) const;
  };
  ZipArchive() = default;
  std::unique_ptr<std::string> bytes_;  // the buffer an in-memory archive reads
  std::unique_ptr<zip_t, Closer> archive_;
};

// A member read whole as UTF-8 text; invalid UTF-8 is a failure.
Result<std::string> read_utf8_member(const ZipArchive& archive, std::uint64_t index,
                                     std::uint64_t limit);

// A member read as UTF-8 XML into `handlers` while it inflates; inflation stops when a
// handler asks to stop. Fails like `read`, on invalid UTF-8 and on unreadable markup.
Result<void> read_xml_member(const ZipArchive& archive, std::uint64_t index, XmlHandlers handlers);

}  // namespace vantor::document_parse
