#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

// The fingerprint of a knowledge file, from which file rows and change detection are made.
namespace vantor::knowledge_index::fingerprint {

struct FileFingerprint {
  std::int64_t size_bytes = 0;
  std::int64_t mtime_ms = 0;  // epoch milliseconds; 0 when unknown or before 1970
  std::string content_hash;   // 16 lower-case hex digits of SipHash-1-3 (zero key) of the bytes
};

// Reads the file (following links) in fixed-size chunks, so memory does not grow with the
// file. Fails with the system's message when the file cannot be read.
Result<FileFingerprint> fingerprint_file(const std::filesystem::path& path);

}  // namespace vantor::knowledge_index::fingerprint
