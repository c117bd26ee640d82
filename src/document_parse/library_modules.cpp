// src/document_parse/library_modules.cpp
#include "document_parse/library_modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vantor::document_parse::library_modules {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> module_folders() {
  std::vector<fs::path> folders;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error && executable.has_parent_path()) {
    folders.push_back(executable.parent_path());
    // The installed layout keeps them in a folder of their own beside the programs.
    folders.push_back(executable.parent_path() / "modules");
  }
  // The build passes its output folder to this file alone.
  const fs::path built(VANTOR_LIBRARY_MODULE_DIR);
  if (folders.empty() || folders.front() != built) folders.push_back(built);
  return folders;
}

// Code is loaded only from a file that no one but its owner (this user or the system)
// can change.
bool owned_and_unshared(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void add_reason(std::string& reasons, const std::string& reason) {
  if (!reasons.empty()) reasons += "; ";
  reasons += reason;
}

std::string not_loaded(const char* what, const char* file_name, const std::string& reasons) {
  return fmt::format("the reader {} {} could not be loaded{}", what, file_name,
                     reasons.empty() ? std::string(" (not found beside the program)") : ": " + reasons);
}

// The files of that name in the module folders, in their order, that only their owner
// can change; why the others were passed over is added to `reasons`.
std::vector<fs::path> trusted_candidates(const char* file_name, std::string& reasons) {
  std::vector<fs::path> found;
  for (const fs::path& folder : module_folders()) {
    fs::path candidate = folder / file_name;
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) continue;
    if (!owned_and_unshared(candidate)) {
      add_reason(reasons, candidate.string() + " may be changed by other users");
      continue;
    }
    found.push_back(std::move(candidate));
  }
  return found;
}

// The module's entry function, looked up once the file is open; the module stays open.
Result<void*> open_module_entry(const char* file_name, const char* entry_name) {
  std::string reasons;
  for (const fs::path& candidate : trusted_candidates(file_name, reasons)) {
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      add_reason(reasons, reason ? reason : candidate.string());
      continue;
    }
    if (void* entry = ::dlsym(handle, entry_name)) return entry;
    add_reason(reasons, candidate.string() + " has no " + entry_name);
  }
  return fail(not_loaded("module", file_name, reasons));
}

Result<fs::path> find_program(const char* file_name) {
  std::string reasons;
  for (const fs::path& candidate : trusted_candidates(file_name, reasons)) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    add_reason(reasons, candidate.string() + " is not executable");
  }
  return fail(not_loaded("program", file_name, reasons));
}

template <class Table, class Entry>
Result<const Table*> load_table(const char* file_name, const char* entry_name) {
  auto entry = open_module_entry(file_name, entry_name);
  if (!entry) return fail(entry.error());
  const Table* table = reinterpret_cast<Entry>(*entry)(kModuleInterfaceVersion);
  if (!table) return fail(fmt::format("the reader module {} is from another build", file_name));
  return table;
}

}  // namespace

Result<fs::path> pdf_text_program() {
  static const Result<fs::path> found = find_program(kPdfTextProgramFile);
  return found;
}

Result<const MailTextModule*> mail_text_module() {
  static const Result<const MailTextModule*> loaded =
      load_table<MailTextModule, MailTextModuleEntry>(kMailTextModuleFile, kMailTextModuleEntry);
  return loaded;
}

}  // namespace vantor::document_parse::library_modules
