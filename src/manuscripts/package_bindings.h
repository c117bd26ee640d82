#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

// The post bindings of a post package (`bindings.json`: target platforms with their text
// variants, and lists of media, published posts, sources and inspirations) and the test
// that a folder is a post package. Callers that read and then write a package's files
// hold its package lock around both.
namespace vantor::manuscripts {

// {"inspirations": [], "media": [], "publishedPosts": [], "sources": [], "targets": []}.
Json default_post_bindings();

// The JSON value of the package's `bindings.json`, whatever its type; the default
// bindings when the file is missing, unreadable or not JSON. Never fails.
Json read_post_bindings(const std::filesystem::path& package_folder);

// Writes the value as the whole `bindings.json` (pretty JSON), then stamps the manifest's
// "updatedAt" with the current epoch milliseconds when the manifest reads as an object.
// Answers the value written. A failed bindings write leaves the manifest alone; a failed
// manifest write leaves the new bindings in place; either answers the write's text.
Result<Json> write_post_bindings(const std::filesystem::path& package_folder, const Json& bindings);

// Registers a platform's variant in "targets": the first target of that platform gets
// the new "variantPath" (its "status" kept, "draft" only when it has none); otherwise
// {"platform", "status": "draft", "variantPath"} is appended. A bindings value that is
// not an object becomes the default bindings first, and "targets" that is not a list an
// empty list. Never fails.
void upsert_post_target(Json& bindings, std::string_view platform, std::string_view variant_path);

// Succeeds for a folder holding a regular `manifest.json` whose "kind" (or, only when
// there is no "kind" key, "packageKind") is exactly "post". Errors: "Not a manuscript
// package", "Only post packages are supported".
Result<void> require_post_package(const std::filesystem::path& package_folder);

// The platform key: trimmed, ASCII letters lower-cased, every run of characters other
// than ASCII letters, digits and "_" turned into one "-", "-" trimmed from both ends.
// Nothing left is the error "platform is required".
Result<std::string> normalize_post_platform(std::string_view platform);

// "variants/<platform>.md", the package entry of a platform's text.
std::string post_variant_path(std::string_view platform);

}  // namespace vantor::manuscripts
