/*
 * Reads, copies, counts, lists and hashes files on disk, and writes a placeholder image. The
 * public functions share no state. Two of them walk folders through links: the count is kept
 * finite by a set of visited folders, the listing by its depth limit. Most failures come back as a
 * Result, but reading gives an absent value, listing leaves entries out and text_content_hash
 * gives an empty string.
 */
#include "workspace/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "platform/regular_file.h"
#include "workspace/chat_helpers.h"
#include "workspace/markdown.h"

namespace vantor::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlockSize = 65'536;

bool is_folder_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A usable file name: a last component that is a real name (not "." or "..") and
// valid UTF-8.
std::optional<std::string> usable_file_name(const fs::path& source) {
  // A path with a trailing slash, such as "photos/", has an empty last component and so no usable
  // name.
  const std::string name = source.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// visited is shared by the whole walk and holds device and inode, which identify a folder
// whichever path leads to it. With a.txt, sub/b.txt and a link sub/up back to the top, the result
// is 1 + 1 + 0 = 2. Only folders are remembered, so a file reached by two links counts twice.
Result<std::uint64_t> count_files_below(const fs::path& folder,
                                        std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    // A link that leads back into one of its own parents would otherwise never end.
    if (!visited.insert({info.st_dev, info.st_ino}).second) return 0;
  }
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  std::uint64_t count = 0;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(os_error(error));
    const fs::path entry_path = entries->path();
    const fs::file_status status = fs::status(entry_path, error);
    if (error) {
      // A broken link or an entry that vanished is neither file nor folder.
      error.clear();
      continue;
    }
    if (fs::is_regular_file(status)) {
      ++count;
    } else if (fs::is_directory(status)) {
      // A subfolder that cannot be opened fails the whole count instead of being left out of it.
      auto below = count_files_below(entry_path, visited);
      if (!below) return below;
      count += *below;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check and the error is caught here.
  if (error) return fail(os_error(error));
  return count;
}

}  // namespace

std::optional<std::string> read_file_bytes(const fs::path& file) {
  auto text = platform::read_regular_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<CopiedFile> copy_file_into_dir(const fs::path& source, const fs::path& folder) {
  const std::string name = usable_file_name(source).value_or(make_id("imported"));
  // The number goes in front so that the extension stays at the end: with unique_ms() at 5000,
  // "photo.png" is stored as "5000-photo.png". path is filled next because it needs the stored
  // name.
  CopiedFile copied{fmt::format("{}-{}", unique_ms(), name), {}};
  copied.path = folder / copied.stored_name;
  std::error_code error;
  fs::create_directories(copied.path.parent_path(), error);
  if (error) return fail(os_error(error));
  fs::copy_file(source, copied.path, fs::copy_options::overwrite_existing, error);
  if (error) {
    // A copy cut off by a full disk leaves a short file under the new name: nothing of
    // a refused copy stays.
    std::error_code ignored;
    // Uses its own error code so that the caller gets the copy's error, not the outcome of the
    // removal.
    fs::remove(copied.path, ignored);
    return fail(os_error(error));
  }
  return copied;
}

Result<std::uint64_t> count_files_in_dir(const fs::path& folder) {
  std::error_code error;
  [[maybe_unused]] const fs::file_status status = fs::status(folder, error);
  // A missing folder counts as empty. A path that exists but is no folder passes this test and
  // fails when count_files_below opens it.
  if (error) return 0;
  std::set<std::pair<dev_t, ino_t>> visited;
  return count_files_below(folder, visited);
}

// Appends in directory order, which is not sorted, and keeps what files already holds. With depth
// 2 it takes the folder's own files and those of its direct subfolders. The limit also ends a loop
// of links, since visited folders are not remembered here.
void collect_text_files_recursive(const fs::path& folder, std::size_t depth,
                                  std::vector<fs::path>& files) {
  if (depth == 0) return;
  std::error_code error;
  fs::directory_iterator items(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; items != end; items.increment(error)) {
    if (error) return;
    const fs::path item_path = items->path();
    // Tested before the extension, so a folder named "notes.md" is entered and not listed. The
    // skipped names are compared exactly, and the starting folder's own name is not tested.
    if (is_folder_following_links(item_path)) {
      const std::string name = item_path.filename().native();
      if (name == ".git" || name == "dist" || name == "node_modules" || name == "dist-electron") {
        continue;
      }
      collect_text_files_recursive(item_path, depth - 1, files);
      continue;
    }
    // A FIFO, device or socket named like a text file is no text file.
    if (!fs::is_regular_file(item_path, error)) {
      error.clear();
      continue;
    }
    // "README.MD" matches as ".md"; a file named just ".txt" has no extension for std::filesystem
    // and does not match.
    const std::string extension = ascii_lower(item_path.extension().native());
    if (extension == ".md" || extension == ".txt" || extension == ".json") {
      files.push_back(item_path);
    }
  }
}

Result<std::string> file_content_hash(const fs::path& file) {
  // A device such as /dev/zero would be hashed forever, a FIFO would wait for a writer.
  auto opened = platform::open_regular_file(file);
  if (!opened) return fail(std::move(opened.error()));
  const int descriptor = opened->fd();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is unavailable");
  }
  std::vector<unsigned char> block(kHashBlockSize);
  while (true) {
    const ssize_t count = ::read(descriptor, block.data(), block.size());
    if (count < 0) {
      // A signal interrupted the read before data arrived, so the read is tried again.
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &digest_length);
  std::string hex;
  hex.reserve(digest_length * 2);
  for (unsigned int i = 0; i < digest_length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Gives the same digits as file_content_hash for the same bytes, so the two can be compared. If
// hashing fails, the length is 0 and the result is an empty string, not an error.
std::string text_content_hash(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) length = 0;
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

Result<void> write_placeholder_svg(const fs::path& target, std::string_view title,
                                   std::string_view subtitle, std::string_view accent_color) {
  constexpr std::string_view kFont = "Helvetica, Arial, sans-serif";
  // This is a fmt template, so a literal brace added to it must be doubled. The two texts are
  // escaped because markup characters in them would break the XML. SVG does not wrap them, so a
  // long title runs past the card.
  const std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1365\" "
      "viewBox=\"0 0 1024 1365\" fill=\"none\">\n"
      "  <defs>\n"
      "    <linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"1024\" y2=\"1365\" "
      "gradientUnits=\"userSpaceOnUse\">\n"
      "      <stop stop-color=\"#F9F6EF\"/>\n"
      "      <stop offset=\"1\" stop-color=\"{accent}\"/>\n"
      "    </linearGradient>\n"
      "  </defs>\n"
      "  <rect width=\"1024\" height=\"1365\" fill=\"url(#bg)\"/>\n"
      "  <rect x=\"72\" y=\"72\" width=\"880\" height=\"1221\" rx=\"44\" fill=\"white\" "
      "fill-opacity=\"0.74\"/>\n"
      "  <rect x=\"128\" y=\"128\" width=\"768\" height=\"16\" rx=\"8\" fill=\"{accent}\" "
      "fill-opacity=\"0.45\"/>\n"
      "  <text x=\"128\" y=\"300\" fill=\"#191919\" font-family=\"{font}\" font-size=\"84\" "
      "font-weight=\"700\">\n"
      "    <tspan x=\"128\" dy=\"0\">{title}</tspan>\n"
      "  </text>\n"
      "  <text x=\"128\" y=\"420\" fill=\"#565656\" font-family=\"{font}\" font-size=\"34\" "
      "font-weight=\"400\">\n"
      "    <tspan x=\"128\" dy=\"0\">{subtitle}</tspan>\n"
      "  </text>\n"
      "  <rect x=\"128\" y=\"1040\" width=\"260\" height=\"88\" rx=\"24\" fill=\"{accent}\" "
      "fill-opacity=\"0.18\"/>\n"
      "  <text x=\"164\" y=\"1097\" fill=\"#191919\" font-family=\"{font}\" font-size=\"30\" "
      "font-weight=\"600\">App Placeholder</text>\n"
      "</svg>\n",
      fmt::arg("accent", accent_color), fmt::arg("font", kFont),
      fmt::arg("title", workspace::escape_html(title)),
      fmt::arg("subtitle", workspace::escape_html(subtitle)));
  return workspace::write_text_file(target, svg);
}

}  // namespace vantor::workspace
