#include "brand_workspace/asset_images.h"

#include <filesystem>
#include <set>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "brand_workspace/paths.h"
#include "brand_workspace/statement_guard.h"
#include "http_utils/curl_requests.h"
#include "platform/stamped_file.h"
#include "state/app_state.h"

namespace vantor::brand_workspace {

namespace {

namespace fs = std::filesystem;

// The decoded image of a data URL, or the refusal of one that is not Base64.
struct DecodedImage {
  std::string header;
  std::string bytes;
};

Result<DecodedImage> decode_data_url(std::string_view data_url) {
  const std::size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail(std::string("图片 data URL 无效"));
  const std::string_view header = data_url.substr(0, comma);
  bool base64 = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t semicolon = header.find(';', start);
    const std::string_view parameter =
        header.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
    if (equals_ignore_ascii_case(parameter, "base64")) base64 = true;
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  if (!base64) return fail(std::string("图片 data URL 必须是 base64"));
  auto bytes = http_utils::decode_base64_bytes(data_url.substr(comma + 1));
  if (!bytes) return fail(bytes.error());
  return DecodedImage{std::string(header), std::move(*bytes)};
}

// Writes the bytes as a new file in the owner's media folder and answers its path.
Result<fs::path> write_image_file(const AppState& state, std::string_view owner_type, std::string_view owner_id,
                                  const std::string& extension, std::string_view bytes) {
  auto root = brand_workspace_root(state);
  if (!root) return fail(root.error());
  auto folder = path_inside(*root, fs::path("media") / owner_type / owner_id);
  if (!folder) return fail(folder.error());
  std::string stamp = now_iso();
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
  }
  const std::string base = fmt::format("image-{}-{}", stamp, make_id("asset"));
  // The first name is the plain one; a name already on disk gets "-1", "-2", … so no
  // earlier image is overwritten.
  int attempt = 0;
  auto written = platform::write_stamped_file(
      *folder, 0,
      [&](std::int64_t) {
        const int n = attempt++;
        return n == 0 ? fmt::format("{}.{}", base, extension) : fmt::format("{}-{}.{}", base, n, extension);
      },
      bytes);
  if (!written) return fail(written.error());
  return written->path;
}

}  // namespace

std::string image_extension(const std::optional<std::string>& name, std::string_view data_url_header) {
  if (name) {
    const std::size_t dot = name->rfind('.');
    if (dot != std::string::npos) {
      const std::string ext = ascii_lower(trim_text(std::string_view(*name).substr(dot + 1)));
      for (std::string_view known : {"png", "jpg", "jpeg", "gif", "svg", "webp"}) {
        if (ext == known) return ext;
      }
    }
  }
  std::string_view mime = data_url_header;
  if (mime.starts_with("data:")) mime.remove_prefix(5);
  mime = mime.substr(0, mime.find(';'));
  const std::string type = ascii_lower(trim_text(mime));
  if (type == "image/jpeg" || type == "image/jpg") return "jpg";
  if (type == "image/webp") return "webp";
  if (type == "image/gif") return "gif";
  if (type == "image/svg+xml") return "svg";
  return "png";
}

Result<bool> asset_ref_id_exists(SQLite::Database& db, const std::string& id) {
  try {
    SQLite::Statement query(db, "SELECT id FROM asset_refs WHERE id = ?1");
    query.bind(1, id);
    return query.executeStep();
  } catch (const std::exception& failure) {
    return fail(database_failure_text(failure, &db));
  }
}

Result<void> sync_asset_images(SQLite::Database& db, const AppState& state, std::string_view owner_type,
                               std::string_view owner_id, std::vector<AssetMutationInput> images) {
  try {
    SQLite::Statement remove(db, "DELETE FROM asset_refs WHERE owner_type = ?1 AND owner_id = ?2 AND role = 'image'");
    remove.bind(1, std::string(owner_type));
    remove.bind(2, std::string(owner_id));
    remove.exec();
    const std::string created_at = now_iso();
    std::set<std::string> used_ids;
    // Free when no earlier image of this call took it and no row holds it.
    auto is_free = [&](const std::string& id) -> Result<bool> {
      if (used_ids.contains(id)) return false;
      auto exists = asset_ref_id_exists(db, id);
      if (!exists) return fail(exists.error());
      return !*exists;
    };
    for (std::size_t position = 0; position < images.size(); ++position) {
      AssetMutationInput& image = images[position];
      std::string path;
      const std::string_view data_url = image.data_url ? trim_text(*image.data_url) : std::string_view();
      const std::string_view reference = image.path ? trim_text(*image.path) : std::string_view();
      if (!data_url.empty()) {
        auto decoded = decode_data_url(data_url);
        if (!decoded) return fail(decoded.error());
        const std::string extension = image_extension(image.name, decoded->header);
        auto file = write_image_file(state, owner_type, owner_id, extension, decoded->bytes);
        if (!file) return fail(file.error());
        path = file->string();
      } else if (!reference.empty()) {
        path = std::string(reference);
      } else {
        return fail(std::string("图片缺少路径"));
      }

      std::string id;
      const std::string wanted = image.id ? std::string(trim_text(*image.id)) : std::string();
      if (!wanted.empty()) {
        auto free = is_free(wanted);
        if (!free) return fail(free.error());
        if (*free) id = wanted;
      }
      if (id.empty()) {
        const std::string base = fmt::format("asset-{}", now_ms());
        for (std::size_t number = position;; ++number) {
          std::string candidate = fmt::format("{}-{}", base, number);
          auto free = is_free(candidate);
          if (!free) return fail(free.error());
          if (*free) {
            id = std::move(candidate);
            break;
          }
        }
      }
      used_ids.insert(id);

      SQLite::Statement insert(db,
                               "INSERT INTO asset_refs (id, owner_type, owner_id, path, role, created_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      insert.bind(1, id);
      insert.bind(2, std::string(owner_type));
      insert.bind(3, std::string(owner_id));
      insert.bind(4, path);
      insert.bind(5, image.role ? *image.role : std::string("image"));
      insert.bind(6, created_at);
      insert.exec();
    }
  } catch (const std::exception& failure) {
    return fail(database_failure_text(failure, &db));
  }
  return {};
}

}  // namespace vantor::brand_workspace
