// src/tools/catalog/action_rows.h
// Shared by the action table sources only: the runtime-mode lists the tables use and a
// compact row constructor.
#pragma once

#include <array>
#include <string_view>

#include "tools/catalog/action_descriptor.h"

namespace vantor::tools::catalog::rows {

inline constexpr std::array<std::string_view, 3> kEditorModes = {"video-editor", "audio-editor",
                                                                 "diagnostics"};
inline constexpr std::array<std::string_view, 8> kResourceModes = {
    "wander", "team", "image-generation", "knowledge", "kestrix", "video-editor", "audio-editor",
    "diagnostics"};
inline constexpr std::array<std::string_view, 9> kOperationModes = {
    "team",        "default", "image-generation", "knowledge", "kestrix", "background-maintenance",
    "video-editor", "audio-editor", "diagnostics"};
inline constexpr std::array<std::string_view, 5> kInteractiveModes = {
    "team", "default", "image-generation", "knowledge", "kestrix"};
inline constexpr std::array<std::string_view, 6> kManuscriptModes = {
    "team", "default", "image-generation", "knowledge", "kestrix", "manuscript-editor"};
inline constexpr std::array<std::string_view, 2> kMaintenanceModes = {"background-maintenance",
                                                                      "diagnostics"};

enum Flags : unsigned {
  kNone = 0,
  kMutating = 1,
  kConcurrencySafe = 2,
  kHidden = 4,
};

constexpr ActionDescriptor action(std::string_view name, std::string_view action_namespace,
                                  std::span<const std::string_view> modes, unsigned flags,
                                  SchemaBuilder input, SchemaBuilder output,
                                  std::string_view description) {
  return ActionDescriptor{name,
                          action_namespace,
                          description,
                          modes,
                          input,
                          output,
                          (flags & kMutating) != 0,
                          (flags & kConcurrencySafe) != 0,
                          (flags & kHidden) != 0};
}

}  // namespace vantor::tools::catalog::rows
