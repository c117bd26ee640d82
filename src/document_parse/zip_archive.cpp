// src/document_parse/zip_archive.cpp
#include "document_parse/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "document_parse/text_encoding.h"

namespace vantor::document_parse {

namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

// zip_discard closes the archive without writing anything back, which suits archives opened
// read-only.
void ZipArchive::Closer::operator()(zip_t* archive) const { zip_discard(archive); }

ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  int code = 0;
  // On success libzip owns the descriptor and closes it with the archive; only on failure is it
  // still ours to close.
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    ::close(fd);
    return fail(zip_error_text(code));
  }
  ZipArchive result;
  result.archive_.reset(archive);
  return result;
}

Result<ZipArchive> ZipArchive::open_bytes(std::string_view bytes) {
  ZipArchive result;
  // libzip reads straight from this buffer and neither copies nor frees it (the 0 below), so it
  // must live as long as the archive. Holding the string on the heap keeps its address fixed when
  // the result is moved; a short string held directly would move its characters too.
  result.bytes_ = std::make_unique<std::string>(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(result.bytes_->data(), result.bytes_->size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // zip_open_from_source takes over the source only when it succeeds, so it is freed here after
    // a failure.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  result.archive_.reset(archive);
  return result;
}

std::uint64_t ZipArchive::member_count() const {
  zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipMemberInfo> ZipArchive::member_info(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_GUESS, &stat) != 0) {
    return fail(archive_error_text(archive_.get()));
  }
  ZipMemberInfo info;
  if (stat.valid & ZIP_STAT_NAME) info.name = utf8_lossy(stat.name);
  if (stat.valid & ZIP_STAT_SIZE) info.size = stat.size;
  // Zip has no separate directory entry type in its names; a trailing slash is the convention.
  info.is_directory = info.name.ends_with('/');
  return info;
}

// Entries whose name cannot be read are left out, so a position in this list need not be the
// member's index; locate gives that.
std::vector<std::string> ZipArchive::member_names() const {
  std::vector<std::string> names;
  for (std::uint64_t index = 0; index < member_count(); ++index) {
    const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
  // The copy supplies the terminating zero that a string_view may lack. No flag relaxes the match,
  // so the full path and its letter case must agree.
  zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// Opens the member without inflating it, so damaged data further in goes unnoticed here.
Result<void> ZipArchive::check_openable(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (file == nullptr) return fail(archive_error_text(archive_.get()));
  zip_fclose(file);
  return {};
}

// All or nothing: when read_chunks fails midway, the bytes gathered so far are dropped.
Result<std::string> ZipArchive::read(std::uint64_t index, std::uint64_t limit) const {
  std::string data;
  auto read = read_chunks(index, limit, [&](std::string_view piece) {
    data.append(piece);
    return true;
  });
  if (!read) return fail(read.error());
  return data;
}

// The limit is applied to the declared size before anything is inflated, then the declared size to
// the real bytes. With a limit of 1000, a member declaring 100 bytes but yielding 150 fails before
// the chunk that passes 100 reaches the sink. Earlier chunks have been delivered by then.
Result<void> ZipArchive::read_chunks(std::uint64_t index, std::uint64_t limit,
                                     const std::function<bool(std::string_view)>& sink) const {
  auto info = member_info(index);
  if (!info) return fail(info.error());
  if (info->size > limit) {
    return fail("archive member " + info->name + " is larger than " + std::to_string(limit) +
                " bytes");
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (file == nullptr) return fail(archive_error_text(archive_.get()));
  std::uint64_t inflated = 0;
  char buffer[65536];
  while (true) {
    zip_int64_t count = zip_fread(file, buffer, sizeof buffer);
    if (count < 0) {
      std::string text = zip_error_strerror(zip_file_get_error(file));
      zip_fclose(file);
      return fail(text);
    }
    if (count == 0) break;
    // Inflated bytes are counted against the declared size, which the limit bounds.
    inflated += static_cast<std::uint64_t>(count);
    if (inflated > info->size) {
      zip_fclose(file);
      return fail("archive member " + info->name + " inflates past its declared size");
    }
    // A sink that returns false ends the reading as a success, so a caller that must tell the two
    // apart keeps its own flag. The buffer is reused, so the view holds only during the call.
    if (!sink(std::string_view(buffer, static_cast<std::size_t>(count)))) break;
  }
  zip_fclose(file);
  return {};
}

Result<std::string> read_utf8_member(const ZipArchive& archive, std::uint64_t index,
                                     std::uint64_t limit) {
  auto bytes = archive.read(index, limit);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> read_xml_member(const ZipArchive& archive, std::uint64_t index, XmlHandlers handlers) {
  bool invalid = false;
  std::string pending;  // an incomplete UTF-8 sequence at the end of the last piece
  XmlStreamReader reader(std::move(handlers));
  auto read = archive.read_chunks(index, kOfficeMemberLimit, [&](std::string_view piece) {
    std::string joined;
    std::string_view bytes = piece;
    if (!pending.empty()) {
      joined = pending;
      joined.append(piece);
      bytes = joined;
    }
    // A character may be split between chunks. If a chunk ends in C3, the first byte of "é", that
    // byte waits in pending and is joined to the A9 that opens the next chunk.
    const std::size_t whole = complete_utf8_length(bytes);
    if (!is_valid_utf8(bytes.substr(0, whole))) {
      invalid = true;
      return false;
    }
    // bytes may view joined but never pending, so this assignment leaves it intact for the feed
    // below.
    pending.assign(bytes.substr(whole));
    return reader.feed(bytes.substr(0, whole));
  });
  if (!read) return fail(read.error());
  if (reader.failed()) return fail("the document's markup cannot be read");
  // finish runs even after invalid input, so text already accepted is still reported. A stop asked
  // for by a handler counts as success, and bytes left in pending then do not matter; at a true
  // end they mean a character was cut off.
  const bool stopped_early = !reader.finish() && !invalid;
  if (invalid || (!stopped_early && !pending.empty())) return fail("stream did not contain valid UTF-8");
  return {};
}

}  // namespace vantor::document_parse
