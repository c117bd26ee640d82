#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::platform {

// How far a replaced file is pushed before the rename: `flushed` hands every byte to
// the operating system (enough for a killed process), `synced` also waits until the
// data is on the disk (survives a power cut, costs a disk round trip per file).
enum class Durability { flushed, synced };

// Replaces a file as a whole, so a reader (or a process killed halfway) only ever sees
// the old or the new complete file. The bytes go to a temporary sibling with a name no
// other writer uses ("<name>.tmp.<pid>.<n>", created exclusively, mode 0600), are
// flushed, and the temporary file is renamed over the target; a synced write also
// syncs the folder after the rename, so the new name survives a power cut as well as
// the bytes. On any failure the temporary file is removed and the target is left as it
// was.
class AtomicFileWriter {
 public:
  // Creates the temporary file beside `target`; the parent folder must exist.
  // `creation_mode` is the mode asked for when the temporary file is created (the
  // process's file-creation mask still applies); files that hold secrets keep 0600.
  static Result<AtomicFileWriter> open(const std::filesystem::path& target,
                                       Durability durability = Durability::synced,
                                       unsigned creation_mode = 0600);

  // The same with the temporary sibling named "<prefix><pid>.<n>": for folders whose
  // listings pass over names with that prefix, or targets whose own name leaves no room.
  static Result<AtomicFileWriter> open_with_prefix(const std::filesystem::path& target,
                                                   std::string_view temporary_prefix,
                                                   Durability durability = Durability::synced,
                                                   unsigned creation_mode = 0600);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();  // abandons an uncommitted write

  // Appends bytes (buffered).
  Result<void> write(std::string_view bytes);
  // Appends the pieces one after the other, as `write` of their joined bytes would. A
  // document kept in memory as many pieces (pages, records) goes out without being put
  // together in one buffer first: small runs join the buffer, larger ones are handed to
  // the system as they lie.
  Result<void> write_pieces(std::span<const std::string_view> pieces);
  // Gives the new file these permission bits (the mode of a file it replaces, say).
  Result<void> set_permissions(unsigned mode);
  // Flushes, syncs and renames over the target (and syncs its folder when synced).
  Result<void> commit();
  // Drops the temporary file; the target is untouched.
  void abandon();

  const std::filesystem::path& temporary_path() const { return temporary_; }
  // After a `commit` that succeeded: the new file's status once its last byte was
  // written, before the rename (its inode, size and modification time are the writer's
  // own, whatever another writer does to the file once it has its name).
  const std::optional<struct stat>& written() const { return written_; }

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temporary, int fd,
                   Durability durability);
  Result<void> flush_buffer();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  Durability durability_ = Durability::synced;
  std::string buffer_;
  std::optional<struct stat> written_;
};

// The versions of some files as a change of several files found them, kept under a
// second name (a hard link beside each file) until the change is done. Each file is
// replaced whole (a rename puts a new file under the name), so the kept name still
// holds the old bytes, and taking the change back is a rename that needs no free space:
// a change refused on a full disk can put back the files it already replaced, which a
// rewrite of the old bytes could not. A file that did not exist is removed again.
class KeptFileVersions {
 public:
  static Result<KeptFileVersions> keep(std::span<const std::filesystem::path> files);

  KeptFileVersions(KeptFileVersions&& other) noexcept = default;
  KeptFileVersions& operator=(KeptFileVersions&&) = delete;
  KeptFileVersions(const KeptFileVersions&) = delete;
  ~KeptFileVersions();  // drops the kept names: the change stands

  // Puts every file back as it was when kept; the first failure is answered after all
  // files were tried.
  Result<void> put_back();

 private:
  struct Kept {
    std::filesystem::path file;
    std::filesystem::path kept;  // empty when the file did not exist
  };
  KeptFileVersions() = default;
  std::vector<Kept> files_;
};

// Makes sure the blocks for the first `size` bytes of the open file exist, growing it
// to `size` when it is shorter (the new bytes read as zeros until written). A file
// written in place in several steps then either gets no byte changed, when the disk is
// full, or is written whole: a write within that size cannot fail for lack of space. A
// file system that cannot allocate ahead is left as it is.
Result<void> reserve_file_bytes(int fd, std::uint64_t size);

// Waits until the folder's entries (a rename or a new file in it) are on the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// rename(2) of `temporary` over `target`, with the file it replaces freed by a
// background thread afterwards rather than inside the rename. Returns rename's result,
// errno set as rename left it.
int rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Removes from `folder` the temporary siblings ("<name>.tmp.<pid>.<n>") of replaced
// files whose writer is no longer running: a process killed halfway through a write
// leaves its temporary file, the size of a whole store, behind for good otherwise. A
// temporary file of a process still running (this one included) is left alone.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

// Writes `content` as the whole new content of `target` through AtomicFileWriter;
// `written`, when given, receives the writer's `written()`.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     Durability durability = Durability::synced,
                                     std::optional<struct stat>* written = nullptr);

}  // namespace vantor::platform
