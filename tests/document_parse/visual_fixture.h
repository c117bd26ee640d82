#pragma once

// Pictures, PDFs and a vision-model stub for the visual parse tests.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "base/json.h"
#include "document_parse/pdf_fixture.h"
#include "document_parse/zip_fixture.h"
#include "support/stub_server.h"

namespace vantor::document_parse::testing {

namespace fs = std::filesystem;

inline void start_vips() {
  static std::once_flag started;
  std::call_once(started, [] { VIPS_INIT("vantor-tests"); });
}

// A grey picture with some structure, `bands` 1 (grey), 3 (RGB) or 4 (RGBA).
inline vips::VImage test_picture(int width, int height, int bands = 3) {
  start_vips();
  vips::VImage picture = (vips::VImage::xyz(width, height)[0] % 256).cast(VIPS_FORMAT_UCHAR);
  vips::VImage result = picture;
  for (int band = 1; band < bands; ++band) result = result.bandjoin(picture);
  return result;
}

inline void write_png(const fs::path& path, int width, int height, int bands = 3) {
  test_picture(width, height, bands).pngsave(path.c_str());
}

inline std::string jpeg_bytes(int width, int height) {
  VipsBlob* blob = test_picture(width, height).jpegsave_buffer();
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

// A scan: every page is one JPEG picture and carries no text. Pages are 200 x 100
// points, so 72 dpi renders them at 200 x 100 pixels.
inline void write_scanned_pdf(const fs::path& path, int pages) {
  std::vector<std::string> objects(2);
  std::string kids;
  const std::string picture = jpeg_bytes(200, 100);
  for (int page = 0; page < pages; ++page) {
    const std::size_t page_object = objects.size() + 1;
    kids += std::to_string(page_object) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /XObject << /Im0 " +
                      std::to_string(page_object + 2) + " 0 R >> >> /Contents " +
                      std::to_string(page_object + 1) + " 0 R >>");
    objects.push_back(pdf_stream("", "q 200 0 0 100 0 0 cm /Im0 Do Q"));
    objects.push_back(pdf_stream("/Type /XObject /Subtype /Image /Width 200 /Height 100 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /DCTDecode",
                                 picture));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  write_bytes(path, pdf_from_objects(objects));
}

// An executable shell script, to stand in for a program on PATH.
inline void write_script(const fs::path& path, const std::string& body) {
  write_bytes(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// Sets an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The folders a PDF parse left in the temporary directory.
inline std::vector<fs::path> leftover_render_folders(const fs::path& tmp) {
  std::vector<fs::path> left;
  if (!fs::exists(tmp)) return left;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("vantor-visual-pdf")) left.push_back(entry.path());
  }
  return left;
}

// A manifest as a vision model writes one, describing page `page` (0 for an image).
inline Json model_manifest(std::int64_t page) {
  const std::string what = page > 0 ? "第" + std::to_string(page) + "页的扫描文字" : "一只猫坐在窗台上";
  return Json{{"schemaVersion", "vantor.visual_manifest.v1"},
              {"summary", {{"title", "猫"}, {"short", what}, {"detailed", what}, {"languageHints", {"zh-CN"}}}},
              {"factBlocks", {{{"id", "fact_1"}, {"kind", "scene"}, {"title", "场景"}, {"text", what},
                               {"confidence", 0.9}}}},
              {"retrievalProjection", {{{"id", "rp_1"}, {"purpose", "scene"}, {"text", what},
                                        {"keywords", {"猫", "窗台"}}, {"evidenceIds", {"fact_1"}}}}},
              {"tags", {"cat"}}};
}

// A vision model on 127.0.0.1: "/ok/chat/completions" answers a chat completion whose
// message holds the manifest of the requested unit in a code fence, "/held/..." the same
// once released, "/fail/..." HTTP 500, "/prose/..." a reply without JSON. Keeps the last
// request body.
class VisionStub {
 public:
  VisionStub() {
    auto remember = [this](const httplib::Request& request) {
      ++calls;
      std::lock_guard lock(mutex_);
      last_body_ = request.body;
      last_authorization_ = request.get_header_value("Authorization");
    };
    auto answer_manifest = [](const httplib::Request& request, httplib::Response& response) {
      std::int64_t page = 0;
      Json body = Json::parse(request.body);
      std::string text = body["messages"][1]["content"][0]["text"];
      Json unit = Json::parse(text.substr(text.find('{')));
      if (unit["pageNumber"].is_number_integer()) page = unit["pageNumber"];
      Json reply = {{"choices", {{{"message", {{"role", "assistant"},
                                               {"content", "```json\n" + model_manifest(page).dump() + "\n```"}}}}}}};
      response.set_content(reply.dump(), "application/json");
    };
    stub_.server().Post("/ok/chat/completions", [remember, answer_manifest](const httplib::Request& request,
                                                                            httplib::Response& response) {
      remember(request);
      answer_manifest(request, response);
    });
    stub_.server().Post("/held/chat/completions", [this, remember, answer_manifest](const httplib::Request& request,
                                                                                    httplib::Response& response) {
      remember(request);
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(60), [this] { return is_released_; });
      lock.unlock();
      answer_manifest(request, response);
    });
    stub_.server().Post("/fail/chat/completions", [remember](const httplib::Request& request,
                                                             httplib::Response& response) {
      remember(request);
      response.status = 500;
      response.set_content(R"({"error":{"message":"model overloaded"}})", "application/json");
    });
    stub_.server().Post("/prose/chat/completions", [remember](const httplib::Request& request,
                                                              httplib::Response& response) {
      remember(request);
      response.set_content(R"({"choices":[{"message":{"content":"I see a cat."}}]})", "application/json");
    });
    stub_.start();
  }

  ~VisionStub() { release(); }

  std::string endpoint(const std::string& route) const { return stub_.base_url() + "/" + route; }
  // Lets "/held/..." answer: until then each of its calls waits (a minute at most).
  void release() {
    std::lock_guard lock(mutex_);
    is_released_ = true;
    released_.notify_all();
  }
  Json last_body() {
    std::lock_guard lock(mutex_);
    return Json::parse(last_body_);
  }
  std::string last_authorization() {
    std::lock_guard lock(mutex_);
    return last_authorization_;
  }

  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::string last_body_;
  std::string last_authorization_;
  std::condition_variable released_;
  bool is_released_ = false;
  // Last, so the server stops before the members its handlers touch go.
  vantor::testing::StubServer stub_;
};

}  // namespace vantor::document_parse::testing
