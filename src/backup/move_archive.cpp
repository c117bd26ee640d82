/*
 * Packs a staged world into one compressed tar and unpacks it again, with an optional encrypted
 * tar of key files nested inside. Writing goes from the staged files through libarchive into a
 * Sink, which feeds either the atomic file writer or a string. Member order is part of the format:
 * the manifest comes first, the sealed member, if there is one, second, and the trees after them,
 * and the reader relies on it to refuse a file before it creates anything. On reading, plain
 * members are unpacked first and the opened secrets then replace their stripped copies, so these
 * two steps cannot be swapped.
 */
#include "backup/move_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/io_error.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestMember = "manifest.json";
// The sealed layout is magic (16 bytes), salt (16), nonce (12), tag (16), then the ciphertext: the
// salt starts at 16, the nonce at 32, the tag at 44 and the body at 60. seal_bytes and
// open_sealed_bytes both compute their offsets from these constants, so a changed size makes
// existing exports unreadable.
constexpr std::string_view kSealMagic = "VANTOR-SEALED-1\n";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// scrypt's cost: about a tenth of a second and 32 MiB per derivation.
constexpr std::uint64_t kScryptN = 1u << 15;
// The cost values are not stored in the sealed header. A change to any of them derives another key
// from the same passphrase, and secrets sealed earlier no longer open.
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// What one import may unpack: generous for a world of many videos, and still a stop
// for a file made to fill the disk or the folder table.
constexpr std::uint64_t kMaxEntries = 2'000'000;
// 1 TiB, counted over the sizes the members declare, not over the size of the compressed file.
constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{1} << 40;
// Bounds each secret file read for sealing, and the whole sealed member when it is read back.
constexpr std::uint64_t kMaxSealedBytes = std::uint64_t{64} << 20;

const std::string kFullDiskText =
    "磁盘空间不足，导出文件没有写完，原位置没有留下半个文件。请释放磁盘空间或换一个位置，然后重新导出。";

// archive_write_free closes an archive that is still open, and closing can flush through
// sink_write. The Sink and whatever it points to must therefore outlive this handle.
struct ArchiveFree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct ReaderFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// Where libarchive's output goes: the atomic writer of the target file, or a string.
struct Sink {
  // One of the two targets is set; sink_write looks at memory first and dereferences file only
  // when memory is null.
  platform::AtomicFileWriter* file = nullptr;
  std::string* memory = nullptr;
  // The first write error, kept here because libarchive reports only that its callback failed, not
  // why.
  std::optional<Error> failure;
  int failure_errno = 0;
  // Bytes handed on after compression, which makes this the size of the finished file.
  std::uint64_t bytes = 0;
};

// libarchive's write callback. It takes a block whole or not at all: the full length means
// success, and -1 makes the running libarchive call fail, so the caller learns of it there and
// looks up the cause in the Sink.
la_ssize_t sink_write(archive*, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<Sink*>(data);
  const std::string_view bytes(static_cast<const char*>(buffer), length);
  if (sink->memory) {
    sink->memory->append(bytes);
  } else if (auto written = sink->file->write(bytes); !written) {
    if (!sink->failure) {
      // errno is saved first, before a later call can overwrite it; it decides whether the user is
      // told about a full disk.
      sink->failure_errno = errno;
      sink->failure = written.error();
    }
    return -1;
  }
  sink->bytes += length;
  return static_cast<la_ssize_t>(length);
}

std::string archive_text(archive* handle) {
  // The text is null when libarchive has recorded no error, and a std::string must not be built
  // from null.
  const char* text = archive_error_string(handle);
  return text ? text : "unknown archive error";
}

Result<void> add_member(archive* out, const std::string& name, const std::string_view bytes, unsigned mode) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), mode);
  // A tar header precedes its data and carries the size, so the size has to be known before the
  // header is written.
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(out, entry.get()) != ARCHIVE_OK) return fail(archive_text(out));
  if (!bytes.empty() && archive_write_data(out, bytes.data(), bytes.size()) < 0) return fail(archive_text(out));
  return {};
}

// Streams one file of the staged world into the archive.
Result<void> add_file(archive* out, const fs::path& file, const std::string& name) {
  struct stat info{};
  // lstat looks at a link itself and not at its target, so a symbolic link is neither a folder nor
  // a regular file below and is skipped.
  if (::lstat(file.c_str(), &info) != 0) return fail(last_io_error_text());
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  archive_entry_set_perm(entry.get(), info.st_mode & 0777);
  if (S_ISDIR(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    if (archive_write_header(out, entry.get()) != ARCHIVE_OK) return fail(archive_text(out));
    return {};
  }
  if (!S_ISREG(info.st_mode)) return {};  // staging makes only files and folders
  // With O_NOFOLLOW the open fails if a link has taken the file's place since lstat.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(last_io_error_text());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), info.st_size);
  // From here errors are collected instead of returned, so that the descriptor is closed on every
  // path.
  Result<void> result;
  if (archive_write_header(out, entry.get()) != ARCHIVE_OK) {
    result = fail(archive_text(out));
  } else {
    std::vector<char> buffer(1 << 16);
    // Counts down from the size in the header. A file of 150000 bytes goes out as 65536, 65536 and
    // 18928 when the reads are full, and what is appended to it meanwhile is left out, because tar
    // accepts no more than was announced.
    la_int64_t left = info.st_size;
    while (left > 0) {
      const ssize_t n = ::read(fd, buffer.data(), std::min<std::size_t>(buffer.size(), left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The file shrank under us: tar needs the size it announced.
        result = fail(fmt::format("“{}”在导出时变短了，请重新导出", file.string()));
        break;
      }
      if (archive_write_data(out, buffer.data(), n) < 0) {
        result = fail(archive_text(out));
        break;
      }
      left -= n;
    }
  }
  ::close(fd);
  return result;
}

Result<void> add_tree(archive* out, const fs::path& root, const std::string& top) {
  const fs::path base = root / top;
  std::error_code error;
  // A staging without this folder is valid and adds nothing.
  if (!fs::is_directory(base, error)) return {};
  // The top folder gets an entry of its own, so it survives the move even when empty. The iterator
  // below then gives each folder before its contents. For root /s and top home, /s/home/a/b.txt is
  // stored as "home/a/b.txt".
  if (auto added = add_file(out, base, top); !added) return added;
  for (fs::recursive_directory_iterator it(base, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = top + "/" + it->path().lexically_relative(base).generic_string();
    if (auto added = add_file(out, it->path(), name); !added) return added;
  }
  // An iteration error ends the loop just as the end does; without this check a partly read tree
  // would pass for a complete one.
  if (error) return fail(io_error_text(error));
  return {};
}

// Uncompressed output is for the nested secrets tar, whose reader enables the tar format but no
// zstd filter. Options must be set before the archive is opened, so they are all set here.
std::unique_ptr<archive, ArchiveFree> new_writer(bool compressed) {
  std::unique_ptr<archive, ArchiveFree> out(archive_write_new());
  archive_write_set_format_pax_restricted(out.get());
  // Names are written as their bytes (UTF-8 here), whatever the process's locale.
  archive_write_set_format_option(out.get(), "pax", "hdrcharset", "BINARY");
  if (compressed) {
    archive_write_add_filter_zstd(out.get());
    archive_write_set_filter_option(out.get(), "zstd", "compression-level", "6");
  }
  // One block per write: the default pads the end to 10 KiB, which is harmless, but the
  // last block is otherwise held back until close.
  archive_write_set_bytes_in_last_block(out.get(), 1);
  return out;
}

// Builds the plaintext tar in memory. The result holds the keys in the clear, and the caller wipes
// it once it is sealed.
Result<std::string> secrets_tar(const ArchiveSecrets& secrets) {
  std::string bytes;
  Sink sink{.memory = &bytes};
  auto out = new_writer(false);
  if (archive_write_open(out.get(), &sink, nullptr, sink_write, nullptr) != ARCHIVE_OK) return fail(archive_text(out.get()));
  for (const std::string& name : secrets.files) {
    auto text = platform::read_regular_file(secrets.root / name, kMaxSealedBytes);
    if (!text) return fail(text.error());
    if (auto added = add_member(out.get(), name, *text, 0600); !added) return fail(added.error());
  }
  // Closing writes the end-of-archive blocks through the sink; until then the string is not a
  // complete tar.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  return bytes;
}

// A member's name as an import may make it: relative, plain components, below one of
// the archive's own top-level names.
bool acceptable_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 4096) return false;
  // Iterating splits the name into components, so "home/../x" fails on "..", and "homework/x"
  // fails below because its first component is not exactly "home". A name with a closing slash
  // yields an empty last component and fails too, which is why unpack_tar strips the slash from
  // folder names first.
  fs::path path(name);
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || text.find('\0') != std::string::npos) return false;
  }
  const std::string top = path.begin()->string();
  return top == "home" || top == "workspace" || name == kManifestMember;
}

// Copies the current member's data into a file that must not exist yet. On failure the partial
// file stays, and removing it falls to whoever owns the destination, as import_world does with its
// scratch folder.
Result<void> write_new_file(const fs::path& path, archive* in, std::uint64_t size, unsigned mode) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(io_error_text(error));
  // O_EXCL with O_NOFOLLOW: a name given twice or a link in the way is never written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0700) | 0600);
  if (fd < 0) return fail(last_io_error_text());
  std::vector<char> buffer(1 << 16);
  std::uint64_t written = 0;
  Result<void> result;
  for (;;) {
    const la_ssize_t n = archive_read_data(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      result = fail(archive_text(in));
      break;
    }
    written += static_cast<std::uint64_t>(n);
    // Tested before the block is written. unpack_tar budgets by declared sizes, and that holds
    // only because no file can grow past its own.
    if (written > size) {
      result = fail("导入文件已损坏：其中一个文件比它声明的大小更长。");
      break;
    }
    const char* at = buffer.data();
    la_ssize_t left = n;
    // write may take only part of the block, so the rest is offered again from where it stopped.
    while (left > 0) {
      const ssize_t put = ::write(fd, at, left);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        result = fail(disk_full(errno) ? std::string("磁盘空间不足，导入没有完成，当前的数据没有改动。请释放磁盘空间后重新导入。")
                                       : last_io_error_text());
        break;
      }
      at += put;
      left -= put;
    }
    // The break above leaves only the inner loop; this one stops reading the member.
    if (!result) break;
  }
  // Some file systems report a failed write only at close. An earlier error is kept, since it is
  // nearer to the cause.
  if (::close(fd) != 0 && result) result = fail(last_io_error_text());
  return result;
}

Result<void> unpack_tar(archive* in, const fs::path& destination, std::uint64_t& entries, std::uint64_t& inflated,
                        archive_entry* first) {
  // A non-null first is a header the caller has already read and that libarchive cannot give
  // again; null means the loop fetches its own. Either way entry is reset at the end of each
  // round.
  archive_entry* entry = first;
  for (;;) {
    if (!entry) {
      const int status = archive_read_next_header(in, &entry);
      if (status == ARCHIVE_EOF) return {};
      if (status != ARCHIVE_OK) return fail(fmt::format("导入文件已损坏（{}）。请重新导出后再试。", archive_text(in)));
    }
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    // Folders are named with a closing slash.
    if (archive_entry_filetype(entry) == AE_IFDIR && name.size() > 1 && name.back() == '/') name.pop_back();
    // The counters are the caller's, so members it consumed before the call can be included.
    if (++entries > kMaxEntries) return fail("导入文件里的条目太多，不像是 Vantor 导出的文件。");
    if (!acceptable_name(name)) {
      return fail(fmt::format("导入文件里有不能接受的路径“{}”，不像是 Vantor 导出的文件，已停止导入。", name));
    }
    const fs::path path = destination / fs::path(name);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      std::error_code error;
      // An existing folder is no error here, since write_new_file may already have made it as the
      // parent of a file.
      fs::create_directories(path, error);
      if (error) return fail(io_error_text(error));
    } else if (type == AE_IFREG) {
      const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      // The declared size is added before any data is read, so an oversized member is refused
      // without being unpacked. The sum cannot wrap: it is at most 2^40 before the addition, and a
      // declared size stays below 2^63.
      inflated += size;
      if (inflated > kMaxInflatedBytes) return fail("导入文件解开后太大，已停止导入。");
      if (auto written = write_new_file(path, in, size, archive_entry_perm(entry)); !written) return written;
    } else {
      return fail(fmt::format("导入文件里的“{}”不是普通文件或文件夹，已停止导入。", name));
    }
    entry = nullptr;
  }
}

Result<std::string> read_member_bytes(archive* in, archive_entry* entry, std::uint64_t limit) {
  // The size comes from the file, so it is checked before it decides how much memory to allocate.
  if (archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > limit) {
    return fail("导入文件已损坏：其中的清单或密钥部分大小不对。");
  }
  std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
  std::size_t got = 0;
  // One read may return less than asked for. Zero before the string is full means the member was
  // cut short.
  while (got < bytes.size()) {
    const la_ssize_t n = archive_read_data(in, bytes.data() + got, bytes.size() - got);
    if (n <= 0) return fail(fmt::format("导入文件已损坏（{}）。请重新导出后再试。", archive_text(in)));
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

Result<std::string> derive_key(const std::string& passphrase, const unsigned char* salt) {
  // 32 bytes, the key length of AES-256. The callers wipe the key after use.
  std::string key(32, '\0');
  // scrypt needs 128 * N * r = 128 * 32768 * 8 bytes, exactly 32 MiB, plus small working buffers.
  // A limit of 32 MiB would be refused, hence 64 MiB; raise it together with N or r.
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt, kSaltBytes, kScryptN, kScryptR, kScryptP,
                     std::uint64_t{64} << 20, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
    return fail("无法由密码生成密钥");
  }
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

Result<std::string> seal_bytes(const std::string& plain, const std::string& passphrase) {
  unsigned char salt[kSaltBytes];
  unsigned char nonce[kNonceBytes];
  // Both are fresh for each call. GCM loses its protection if a nonce repeats under one key, and
  // the new salt gives even the same passphrase a new key.
  if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(nonce, sizeof nonce) != 1) return fail("无法生成随机数");
  auto key = derive_key(passphrase, salt);
  if (!key) return fail(key.error());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  std::string out(kSealMagic);
  out.append(reinterpret_cast<const char*>(salt), sizeof salt);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  const std::size_t tag_at = out.size();
  // The tag is known only after the last block, so its place is reserved here and filled at the
  // end.
  out.append(kTagBytes, '\0');
  const std::size_t body_at = out.size();
  // Sized before body is taken: growing the string later could move its buffer and leave the
  // pointer dangling. GCM adds no padding, so the ciphertext is as long as the plaintext.
  out.resize(body_at + plain.size());
  int length = 0;
  auto* body = reinterpret_cast<unsigned char*>(out.data() + body_at);
  // The && chain keeps the order GCM needs and stops at the first failure. The update with a null
  // output passes the magic as additional data: it stays readable but is covered by the tag.
  const bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                         nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kSealMagic.data()),
                        static_cast<int>(kSealMagic.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), body, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), body + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + tag_at) == 1;
  // Wiped before the outcome is looked at, so the key goes on success and failure alike.
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return fail("无法加密密钥");
  return out;
}

Result<std::string> open_sealed_bytes(const std::string& sealed, const std::string& passphrase) {
  const std::size_t header = kSealMagic.size() + kSaltBytes + kNonceBytes + kTagBytes;
  // The length check protects the fixed offsets below. Exactly 60 bytes is valid and opens to an
  // empty string.
  if (sealed.size() < header || !sealed.starts_with(kSealMagic)) return fail("导入文件里的密钥部分已损坏，无法读取。");
  const auto* salt = reinterpret_cast<const unsigned char*>(sealed.data() + kSealMagic.size());
  const auto* nonce = salt + kSaltBytes;
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(kSealMagic.size() + kSaltBytes + kNonceBytes, kTagBytes));
  auto key = derive_key(passphrase, salt);
  if (!key) return fail(key.error());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  std::string plain(sealed.size() - header, '\0');
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The update already writes plaintext, but nothing vouches for it until the final call has
  // compared the tag. The tag must be set before that call, and the additional data must match
  // what seal_bytes passed.
  const bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                         nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kSealMagic.data()),
                        static_cast<int>(kSealMagic.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length, reinterpret_cast<const unsigned char*>(sealed.data() + header),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    // Unverified output is wiped and not returned. A wrong passphrase and an altered byte end up
    // here alike, since GCM cannot tell them apart.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail("密码不对，导入文件里的密钥无法解开。请输入导出时设置的密码再试；不需要密钥时，也可以去掉“包含密钥”的导出重新导出。");
  }
  return plain;
}

Result<std::uint64_t> write_world_archive(const fs::path& staged, const std::optional<ArchiveSecrets>& secrets,
                                          const fs::path& target) {
  // The manifest is read and the secrets are sealed before the target is opened, so a failure in
  // either never reaches the user's file.
  auto manifest = platform::read_regular_file(staged / kManifestMember, std::uint64_t{64} << 20);
  if (!manifest) return fail(manifest.error());
  std::optional<std::string> sealed;
  if (secrets) {
    auto inner = secrets_tar(*secrets);
    if (!inner) return fail(inner.error());
    auto closed = seal_bytes(*inner, secrets->passphrase);
    OPENSSL_cleanse(inner->data(), inner->size());
    if (!closed) return fail(closed.error());
    sealed = std::move(*closed);
  }
  auto file = platform::AtomicFileWriter::open(target, platform::Durability::synced, 0600);
  if (!file) {
    return fail(fmt::format("无法在“{}”写入导出文件（{}）。请换一个可以写入的位置。", target.parent_path().string(),
                            file.error()));
  }
  // Declared after file and before out: locals are destroyed in reverse, so the archive handle,
  // which may still write, goes first.
  Sink sink{.file = &*file};
  auto out = new_writer(true);
  auto failed = [&](const std::string& text) -> Result<std::uint64_t> {
    // The handle is freed before the writer is abandoned, because freeing may flush into it. The
    // sink's own error wins over libarchive's text, which does not know the cause.
    out.reset();
    file->abandon();
    if (sink.failure) {
      return fail(disk_full(sink.failure_errno)
                      ? kFullDiskText
                      : fmt::format("导出文件没有写完（{}）。原位置没有留下半个文件，请重试。", *sink.failure));
    }
    return fail(fmt::format("导出文件没有写完（{}）。原位置没有留下半个文件，请重试。", text));
  };
  if (archive_write_open(out.get(), &sink, nullptr, sink_write, nullptr) != ARCHIVE_OK) return failed(archive_text(out.get()));
  // The manifest first and the sealed keys next, so a reader knows what the file is and
  // whether it can open it before it unpacks anything.
  if (auto added = add_member(out.get(), std::string(kManifestMember), *manifest, 0600); !added) return failed(added.error().message());
  if (sealed) {
    if (auto added = add_member(out.get(), kSealedSecretsMember, *sealed, 0600); !added) return failed(added.error().message());
  }
  for (const char* top : {"home", "workspace"}) {
    if (auto added = add_tree(out.get(), staged, top); !added) return failed(added.error().message());
  }
  // Flushes the last compressed data and the end of the tar, so it must succeed before the commit
  // puts the file in place.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return failed(archive_text(out.get()));
  out.reset();
  if (auto committed = file->commit(); !committed) {
    return fail(disk_full(errno) ? kFullDiskText
                                 : fmt::format("导出文件没有写完（{}）。原位置没有留下半个文件，请重试。", committed.error()));
  }
  return sink.bytes;
}

Result<ReadArchive> read_world_archive(const fs::path& path, const std::optional<std::string>& passphrase,
                                       const fs::path& destination) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return fail(fmt::format("无法打开导入文件“{}”（{}）。请确认文件还在并且可以读取。", path.string(), opened.error()));
  std::unique_ptr<archive, ReaderFree> in(archive_read_new());
  archive_read_support_filter_zstd(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail(fmt::format("“{}”不是 Vantor 导出的文件（{}）。", path.filename().string(), archive_text(in.get())));
  }
  archive_entry* entry = nullptr;
  // The first member alone decides whether this is an export at all; an ordinary tar fails here
  // with nothing unpacked.
  if (archive_read_next_header(in.get(), &entry) != ARCHIVE_OK ||
      std::string_view(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "") != kManifestMember) {
    return fail(fmt::format("“{}”不是 Vantor 导出的文件：开头没有清单。", path.filename().string()));
  }
  auto manifest_text = read_member_bytes(in.get(), entry, std::uint64_t{64} << 20);
  if (!manifest_text) return fail(manifest_text.error());
  auto manifest = parse_json(*manifest_text);
  // A manifest without a format reads as 0 and is refused like an unknown number.
  if (!manifest || !manifest->is_object() || manifest->value("format", 0) != 1) {
    return fail("导入文件的清单无法读取，可能来自更新版本的 Vantor。请先升级 Vantor 再导入。");
  }
  ReadArchive read{.manifest = std::move(*manifest)};
  std::string secrets;
  // The second header has to be read to see whether it is the sealed member. If it is, it is
  // consumed and next becomes null; if not, next goes to unpack_tar as its first entry. An archive
  // that ends here holds only a manifest.
  archive_entry* next = nullptr;
  const int status = archive_read_next_header(in.get(), &next);
  if (status == ARCHIVE_OK && std::string_view(archive_entry_pathname(next) ? archive_entry_pathname(next) : "") ==
                                   kSealedSecretsMember) {
    auto sealed = read_member_bytes(in.get(), next, kMaxSealedBytes);
    if (!sealed) return fail(sealed.error());
    if (!passphrase || passphrase->empty()) {
      return fail("这个导入文件包含用密码加密的密钥。请输入导出时设置的密码再导入。");
    }
    auto plain = open_sealed_bytes(*sealed, *passphrase);
    if (!plain) return fail(plain.error());
    secrets = std::move(*plain);
    read.had_secrets = true;
    next = nullptr;
  } else if (status == ARCHIVE_EOF) {
    next = nullptr;
  } else if (status != ARCHIVE_OK) {
    return fail(fmt::format("导入文件已损坏（{}）。请重新导出后再试。", archive_text(in.get())));
  }
  std::error_code error;
  // create_directory returns false without an error when the folder exists, so both results are
  // tested. It makes one level only: the parent must be there.
  if (!fs::create_directory(destination, error) || error) {
    return fail(fmt::format("无法创建导入用的文件夹“{}”（{}）。", destination.string(),
                            error ? io_error_text(error) : std::string("已存在")));
  }
  ::chmod(destination.c_str(), 0700);
  // Starts at 1 for the manifest, which was read outside unpack_tar.
  std::uint64_t entries = 1, inflated = 0;
  if (status == ARCHIVE_OK && next) {
    if (auto unpacked = unpack_tar(in.get(), destination, entries, inflated, next); !unpacked) return fail(unpacked.error());
  } else if (status == ARCHIVE_OK) {
    if (auto unpacked = unpack_tar(in.get(), destination, entries, inflated, nullptr); !unpacked) return fail(unpacked.error());
  }
  {
    // Written after unpacking and truncating what is there, so the text checked above prevails
    // over a second "manifest.json" among the members.
    std::ofstream manifest_out(destination / kManifestMember, std::ios::binary);
    manifest_out << *manifest_text;
    if (!manifest_out) return fail(last_io_error_text());
  }
  if (!secrets.empty()) {
    // The sealed files replace their stripped copies from the plain part.
    std::unique_ptr<archive, ReaderFree> inner(archive_read_new());
    archive_read_support_format_tar(inner.get());
    // libarchive reads from this buffer without copying it, so secrets must stay unchanged until
    // the loop is done; the wipe comes after it.
    if (archive_read_open_memory(inner.get(), secrets.data(), secrets.size()) != ARCHIVE_OK) {
      return fail("导入文件里的密钥部分已损坏，无法读取。");
    }
    archive_entry* secret = nullptr;
    while (archive_read_next_header(inner.get(), &secret) == ARCHIVE_OK) {
      const std::string name = archive_entry_pathname(secret) ? archive_entry_pathname(secret) : "";
      // Sealed names pass the same check as plain ones, and folders are refused, since
      // write_new_file makes the parents.
      if (!acceptable_name(name) || archive_entry_filetype(secret) != AE_IFREG) {
        return fail("导入文件里的密钥部分有不能接受的路径，已停止导入。");
      }
      const fs::path target = destination / fs::path(name);
      // write_new_file refuses an existing path, so the stripped copy has to go first.
      fs::remove(target, error);
      auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(secret)));
      if (auto written = write_new_file(target, inner.get(), size, 0600); !written) return fail(written.error());
    }
    OPENSSL_cleanse(secrets.data(), secrets.size());
  }
  return read;
}

}  // namespace vantor::backup
