#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

namespace vantor::manuscripts {

// Tells whether anything but the rich-post sync itself touched the entries of a
// package's pages folder since the sync last settled it, so a sync of a long post need
// not look at each of its thousands of page files to find them as it left them.
//
// It answers "untouched" only after a settled sync and only while every event of the
// folder since then is one the sync accounted for: any other event, a lost event queue,
// or a folder that was replaced, moved or removed counts as a change, and the sync then
// looks at every file again. Changes the kernel does not report for a folder (writes
// through a memory map, or through a hard link kept in another folder) go unnoticed, as
// same-size edits within one clock tick go unnoticed by file stamps.
class PagesFolderWatch {
 public:
  PagesFolderWatch() = default;
  ~PagesFolderWatch();
  PagesFolderWatch(const PagesFolderWatch&) = delete;
  PagesFolderWatch& operator=(const PagesFolderWatch&) = delete;

  // True when `folder` is the folder watched and nothing happened to its entries since
  // the last `settle` that trusted it. Takes the pending events either way.
  bool untouched(const std::filesystem::path& folder);

  // Watches `folder` from now on, untrusted: the caller then looks at every file itself,
  // and what changes after this call shows as an event.
  void begin(const std::filesystem::path& folder);

  // Ends a sync that wrote (renamed into place) the files in `replaced`, deleted those in
  // `removed` and found every other entry as it expects. The folder is trusted from here
  // when `trusted` and every pending event is one those steps make; else not.
  void settle(const std::set<std::string>& replaced, const std::set<std::string>& removed, bool trusted);

  // Trusts nothing until the next settled sync.
  void distrust() { trusted_ = false; }

 private:
  // Reads every pending event; `accept` is asked about each and false for any makes the
  // answer false. Answers false too when the queue overflowed or the watch ended.
  template <typename Accept>
  bool drain(Accept&& accept);
  void close_watch();

  int fd_ = -1;
  int wd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool trusted_ = false;
};

}  // namespace vantor::manuscripts
