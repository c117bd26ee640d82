#pragma once

#include <cstdint>
#include <string_view>

namespace vantor {

inline constexpr std::uint64_t kFnv1aStart = 0xcbf29ce484222325ULL;

// The 64-bit FNV-1a hash of `text`, continued from `hash` so a text written in pieces
// hashes as it would whole. The journals name the file text they extend by it, so its
// value is part of their stored format.
inline std::uint64_t fnv1a_64(std::string_view text, std::uint64_t hash = kFnv1aStart) {
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace vantor
