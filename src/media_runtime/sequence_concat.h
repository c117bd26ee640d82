// src/media_runtime/sequence_concat.h
//
// The list file of ffmpeg's concat demuxer, shared by the video and audio sequence
// merges.
#pragma once

#include <filesystem>
#include <string>

namespace vantor::media_runtime {

// "file '<path>'" and a line feed. Inside the quotes ffmpeg takes every character
// literally, a backslash included, so a quote in the path closes the quoted text, is
// written escaped outside it and the quoting reopens: ' becomes '\''.
std::string concat_list_line(const std::filesystem::path& path);

}  // namespace vantor::media_runtime
