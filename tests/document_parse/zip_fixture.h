/*
 * Helpers that make ZIP archives for tests: one builds an archive from a list of members, another
 * patches the sizes in the finished file, and both byte helpers work on whole files in binary
 * mode.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

namespace vantor::document_parse::testing {

struct ZipMember {
  std::string name;
  std::string content;
  bool encrypted = false;
};

// Writes a ZIP archive with libzip; encrypted members use AES-256 with a password.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  // ZIP_TRUNCATE drops whatever an existing file at this path held.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& member : members) {
    // The last argument, 0, leaves the buffer with the caller, so `members` must stay alive and
    // unchanged until zip_close has read it.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    if (member.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                        "secret"),
                0)
          << zip_strerror(archive);
    }
  }
  // libzip writes the archive to disk here; until then the members are only queued.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace vantor::document_parse::testing

namespace vantor::document_parse::testing {

// Rewrites the declared uncompressed size of every member in both the local headers
// and the central directory, as a forged archive would.
inline void forge_declared_sizes(const std::filesystem::path& path, std::uint32_t size) {
  std::string bytes = read_bytes(path);
  auto put = [&](std::size_t at) {
    // Lowest byte first, as ZIP stores numbers: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (std::size_t pos = 0; pos + 4 <= bytes.size(); ++pos) {
    // The uncompressed size sits 22 bytes into a local header and 24 bytes into a central
    // directory entry.
    if (bytes.compare(pos, 4, "PK\x03\x04") == 0) put(pos + 22);
    if (bytes.compare(pos, 4, "PK\x01\x02") == 0) put(pos + 24);
  }
  write_text(path, bytes);
}

}  // namespace vantor::document_parse::testing
