// src/media_generation/video_generation.h
//
// OpenAI-style video tasks: the request body built from a loose video request (prompt,
// mode, reference images, first clip, driving audio, shape options), the submission of
// the task, and the blocking wait for its video. The queued media workers reuse the body
// and the two URL rules for their own one-step-at-a-time form of the same exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_generation {

// Route of a task submission, and of a status query on the cloud service's gateway.
inline constexpr std::string_view kVideoSubmitRoute = "/videos/generations/async";
inline constexpr std::string_view kVideoTaskQueryRoute = "/videos/generations/tasks/query";

// How many reference images one video request carries.
inline constexpr std::size_t kMaxVideoReferenceImages = 5;

// The blocking wait: a sleep of this long before every status request, at most this
// many requests; the time-out text names `kVideoPollTimeoutSecs`.
inline constexpr std::uint64_t kVideoPollIntervalSecs = 3;
inline constexpr int kVideoPollMaxAttempts = 120;
inline constexpr std::uint64_t kVideoPollTimeoutSecs = 360;

// What a video task takes from a video request, settled once. The request body is the
// caller's whole request (a channel payload, a stored job request, one segment of a
// sequence): keys the body does not use are passed over, and a value of the wrong kind
// counts as absent, as the providers' loose bodies have always been read.
struct VideoGenerationRequest {
  std::string prompt;                             // trimmed "prompt"; "" when none
  std::string generation_mode = "text-to-video";  // trimmed "generationMode"
  std::vector<std::string> reference_images;      // at most kMaxVideoReferenceImages
  std::optional<std::string> driving_audio;       // trimmed "drivingAudio"
  std::optional<std::string> first_clip;          // trimmed "firstClip"
  bool portrait = false;                          // "aspectRatio" is "9:16"
  bool full_hd = false;                           // "resolution" is "1080p"
  // "durationSeconds", "duration_seconds", "duration" or "seconds" (the first whole
  // number, or text holding one), kept within 1..15; 8 when none.
  std::int64_t duration_seconds = 8;
  bool generate_audio = false;  // "generateAudio" is true
  std::int64_t count = 1;       // "count" when a whole number, kept within 1..2
};

// The request of a body; a body that is not an object asks for the defaults.
VideoGenerationRequest read_video_generation_request(const Json& body);

// The JSON body of a video task request: "model", "prompt", "size", "seconds", "n" and
// "generateAudio" always; "resolution" and "duration" on the cloud service's gateway;
// the reference, frame, clip and audio members the generation mode asks for, each under
// all the names providers read it by. Every reference image, the driving audio and the
// first clip are made fetchable for a remote service first (a local file becomes a data
// URL); the first of them that cannot be fails the body with that error. Nothing else
// fails: odd values fall back to the defaults. Sends nothing.
Result<Json> build_video_request_body(std::string_view endpoint, std::string_view model,
                                      const VideoGenerationRequest& request);

// The candidate URLs of one route of the endpoint, to be tried in order; today always
// the one normalised endpoint with the route appended unless it already ends with it.
std::vector<std::string> build_compatible_video_route_urls(std::string_view endpoint, std::string_view suffix);

// The GET address of a task's status: the provider's own status URL when it gave one;
// else the normalised endpoint followed by "/" and the task id when it ends with
// "/tasks", the endpoint itself when it holds "/tasks/", otherwise the endpoint,
// "/tasks/" and the task id.
std::string video_poll_url(std::string_view endpoint, std::string_view task_id,
                           const std::optional<std::string>& status_url);

// Whether two absolute URLs share scheme, host and port (the scheme's default port when
// none is given); false when either cannot be read. A key is sent only to its own origin.
bool same_url_origin(std::string_view first, std::string_view second);

// Posts the body of `build_video_request_body` to the endpoint's submission route with
// the key as bearer token; the provider's JSON answer of a 2xx status, else
// "[<url>] HTTP <status> <summary>" or "[<url>] <transport error>". Blocks the calling
// thread.
Result<Json> run_video_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, const VideoGenerationRequest& request);

// Receives each progress line of a video wait as it happens; never stops the wait.
using VideoProgressCallback = std::function<void(std::string_view line)>;

// The video address of a submitted task: at once when the submission answer already
// holds one; otherwise the status is asked for (POST query on the cloud service's
// gateway, GET elsewhere) every 3 seconds, at most 120 times, until an answer holds an
// address or a failure status. Fails with the provider's failure text, an HTTP error
// text, or after the last request with the last transport error or the time-out text.
// Blocks the calling thread for up to six minutes plus the requests; run it on the
// blocking pool. A status URL on another host than the endpoint is asked without the
// key; one that leads to this machine or the private network, other than to the
// endpoint's own host, fails at once with the refusal of http_utils::check_media_address.
Result<std::string> poll_video_generation_result(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                 std::string_view model, const Json& submission,
                                                 const VideoProgressCallback& progress);

}  // namespace vantor::media_generation
