// Build-time generator of the embedded front end. Reads every file under the front-end
// folder (hidden ones too) and the window icon PNG, and writes into the output folder:
//   frontend_assets.S    the compressed streams and the icon pixels, by .incbin
//   frontend_assets.cpp  the key table, the script hashes and the icon's description
//   stream-N.br, window-icon.rgba  the files the .S includes
// The .S is rewritten on every run, so the assembler picks up a changed stream that the
// build cannot see through .incbin.
// Usage: embed_frontend <front-end folder> <icon.png> <output folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;
constexpr std::uint32_t kIconSide = 1080;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With `keep_unchanged`, a file whose content is already right keeps its time stamp, so
// a bundle built again the same way compiles and links nothing again.
void write_file(const fs::path& path, const std::string& content, bool keep_unchanged = false) {
  if (keep_unchanged && fs::exists(path)) {
    std::error_code ignored;
    if (fs::file_size(path, ignored) == content.size() && read_file(path) == content) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string brotli_compress(const std::string& content) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  if (size == 0) size = content.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<standard base64 of the digest>'"
std::string script_hash(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("sha-256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// A C++ string literal of arbitrary bytes: octal escapes never swallow a following digit
// the way hex escapes do.
std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string icon_pixels(const fs::path& png_path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
    throw std::runtime_error("cannot read the icon " + png_path.string() + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  if (image.width != kIconSide || image.height != kIconSide) {
    png_image_free(&image);
    throw std::runtime_error("the window icon must be 1080 x 1080 pixels");
  }
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot decode the icon: ") + image.message);
  }
  return pixels;
}

// The FNV-1a digest of bytes, as 16 hex digits.
std::string digest_text(std::string_view bytes) {
  std::uint64_t digest = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) digest = (digest ^ byte) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

void generate(const fs::path& dist, const fs::path& icon, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  // Keys in byte order, the order lookups rely on.
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    files.emplace("/" + entry.path().lexically_relative(dist).generic_string(), entry.path());
  }
  if (!files.contains("/index.html")) throw std::runtime_error("the front end has no /index.html");

  std::map<std::string, std::size_t> stream_of_content;  // identical files share a stream
  std::vector<std::size_t> stream_sizes;
  // Each stream's digest, written into the assembly file (the icon's too): the assembler
  // reads them through .incbin, which the build does not track, so one whose bytes
  // changed must change that file too or the program keeps the old bytes beside the
  // new sizes.
  std::vector<std::string> stream_digests;
  std::ostringstream table;
  std::ostringstream hashes;
  for (const auto& [key, path] : files) {
    const std::string content = read_file(path);
    auto [found, inserted] = stream_of_content.emplace(content, stream_sizes.size());
    if (inserted) {
      const std::string stream = brotli_compress(content);
      write_file(out_dir / ("stream-" + std::to_string(found->second) + ".br"), stream, true);
      stream_sizes.push_back(stream.size());
      stream_digests.push_back(digest_text(stream));
    }
    const std::size_t index = found->second;
    table << "    {" << cpp_literal(key) << ", {vantor_frontend_stream_" << index << ", "
          << stream_sizes[index] << "}},\n";
    if (key.ends_with(".js")) {
      hashes << "    {CspHashKind::script, " << cpp_literal(script_hash(content)) << "},\n";
    }
  }
  const std::string pixels = icon_pixels(icon);
  write_file(out_dir / "window-icon.rgba", pixels, true);

  std::ostringstream assembly;
  assembly << "// Generated by embed_frontend; do not edit.\n"
           << "  .section .rodata.vantor_frontend,\"a\",@progbits\n";
  auto emit = [&](const std::string& symbol, const fs::path& file) {
    assembly << "  .balign 16\n  .globl " << symbol << "\n  .hidden " << symbol << "\n  .type "
             << symbol << ", @object\n"
             << symbol << ":\n  .incbin \"" << fs::absolute(file).generic_string() << "\"\n  .size "
             << symbol << ", . - " << symbol << "\n";
  };
  for (std::size_t i = 0; i < stream_sizes.size(); ++i) {
    assembly << "// stream " << i << ": " << stream_sizes[i] << " bytes, digest " << stream_digests[i] << "\n";
    emit("vantor_frontend_stream_" + std::to_string(i), out_dir / ("stream-" + std::to_string(i) + ".br"));
  }
  assembly << "// window icon: " << pixels.size() << " bytes, digest " << digest_text(pixels) << "\n";
  emit("vantor_window_icon_rgba", out_dir / "window-icon.rgba");
  assembly << "  .section .note.GNU-stack,\"\",@progbits\n";
  write_file(out_dir / "frontend_assets.S", assembly.str(), true);

  std::ostringstream source;
  source << "// Generated by embed_frontend; do not edit.\n#include \"app/embedded_assets.h\"\n\n";
  for (std::size_t i = 0; i < stream_sizes.size(); ++i) {
    source << "extern \"C\" const std::uint8_t vantor_frontend_stream_" << i << "[];\n";
  }
  source << "extern \"C\" const std::uint8_t vantor_window_icon_rgba[];\n\n"
         << "namespace vantor::app {\n\nnamespace {\n\n"
         << "const EmbeddedAsset kAssets[] = {\n" << table.str() << "};\n\n";
  const std::string hash_list = hashes.str();
  if (!hash_list.empty()) source << "const CspHash kScriptHashes[] = {\n" << hash_list << "};\n\n";
  source << "}  // namespace\n\n"
         << "EmbeddedAssetTable frontend_asset_table() {\n"
         << "  return EmbeddedAssetTable{kAssets, "
         << (hash_list.empty() ? "{}" : "kScriptHashes") << ", {}};\n}\n\n"
         << "WindowIcon default_window_icon() {\n"
         << "  return WindowIcon{{vantor_window_icon_rgba, " << pixels.size() << "}, " << kIconSide << ", "
         << kIconSide << "};\n}\n\n}  // namespace vantor::app\n";
  write_file(out_dir / "frontend_assets.cpp", source.str(), true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: embed_frontend <front-end folder> <icon.png> <output folder>\n", stderr);
    return 2;
  }
  try {
    generate(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "embed_frontend: %s\n", error.what());
    return 1;
  }
  return 0;
}
