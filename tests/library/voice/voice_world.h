#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "library/media_catalog.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "store/subject_records.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::voice_service::testing_world {

// One request the gateway stub saw.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string model_query;  // the "model" query value, "<none>" without one
  std::string authorization;
  std::string body;
};

// A temporary home with a workspace, an application state whose settings point the
// voice gateway at a loopback stub, and the requests that stub received. Handlers are
// registered through `route` before `start()`.
struct VoiceWorld {
  vantor::testing::TempHome home;
  std::filesystem::path workspace = home.root() / "ws";
  vantor::testing::StubServer gateway;
  std::shared_ptr<AppState> state;
  std::mutex seen_guard;
  std::vector<SeenRequest> seen;

  VoiceWorld() { gateway.server().set_keep_alive_max_count(1); }

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Registers a handler that records each request before answering it.
  void route(const std::string& method, const std::string& pattern, Handler handler) {
    auto recorded = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& res) {
      record(request);
      handler(request, res);
    };
    if (method == "GET") gateway.server().Get(pattern, recorded);
    if (method == "POST") gateway.server().Post(pattern, recorded);
    if (method == "DELETE") gateway.server().Delete(pattern, recorded);
  }

  void record(const httplib::Request& request) {
    std::lock_guard hold(seen_guard);
    seen.push_back({request.method, request.path,
                    request.has_param("model") ? request.get_param_value("model") : "<none>",
                    request.get_header_value("Authorization"), request.body});
  }

  // Starts the stub and builds the state with these settings plus the workspace and,
  // unless `with_gateway` is false, "voice_endpoint" at the stub and "voice_api_key".
  void start(Json settings = Json::object(), bool with_gateway = true) {
    gateway.start();
    settings["workspace_dir"] = workspace.string();
    if (with_gateway) {
      settings["voice_endpoint"] = gateway.base_url() + "/v1/";
      settings["voice_api_key"] = "stored-key";
    }
    store::AppStore store;
    store.settings = std::move(settings);
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    library::install_media_library_access();
  }

  std::vector<SeenRequest> requests() {
    std::lock_guard hold(seen_guard);
    return seen;
  }

  // The voice ids the gateway was asked to delete, in order.
  std::vector<std::string> deleted_voice_ids() {
    std::vector<std::string> ids;
    for (const auto& request : requests()) {
      if (request.method == "DELETE") ids.push_back(request.path.substr(std::string("/v1/audio/voices/").size()));
    }
    return ids;
  }

  void set_subjects(std::vector<store::SubjectRecord> subjects) {
    auto done = persistence::with_store_mut(*state, [&](store::AppStore& store) { store.subjects = std::move(subjects); });
    if (!done) throw std::runtime_error(done.error().message());
  }

  std::vector<store::SubjectRecord> subjects() {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.subjects; }).value();
  }

  std::vector<store::MediaAssetRecord> media_assets() {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store.media_assets; }).value();
  }

  static Json read_json(const std::filesystem::path& file) {
    std::ifstream in(file);
    return Json::parse(in, nullptr, false);
  }
};

inline store::SubjectRecord subject_with_voice(std::string id, std::string name, Json voice) {
  store::SubjectRecord subject;
  subject.id = std::move(id);
  subject.name = std::move(name);
  subject.created_at = "1";
  subject.updated_at = "1";
  if (!voice.is_null()) subject.voice = std::move(voice);
  return subject;
}

}  // namespace vantor::voice_service::testing_world
