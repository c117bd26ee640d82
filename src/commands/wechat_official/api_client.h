// src/commands/wechat_official/api_client.h
//
// The client of the WeChat official-account API: access tokens, cover image uploads and
// article drafts, plus the public form in which a binding leaves the back end. Nothing
// here keeps state; every call is one request and an answer or an error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/video_source_records.h"

namespace vantor::commands::wechat_official {

// The API's fixed HTTPS origin. VANTOR_WECHAT_API_BASE replaces it (tests point it at
// a loopback stub).
std::string wechat_api_base();

// The access token for the app id and secret, exactly as the API returned it.
// Failures: the JSON request helper's text, or "WeChat token error <code>: <message>".
Result<std::string> fetch_wechat_access_token(std::string_view app_id, std::string_view app_secret);

// Uploads the image file as an image material of the account and answers its media id.
// The upload runs in process as a multipart form, so neither the token nor the file
// name ever reaches a command line; like the program run with -sS, an HTTP error status
// is judged by its body.
Result<std::string> upload_wechat_thumb_media(std::string_view access_token,
                                              const std::filesystem::path& image_file);

// Creates an article draft in the account's draft box and answers the draft's media id.
Result<std::string> create_wechat_remote_draft(std::string_view access_token, std::string_view title,
                                               std::string_view content, std::string_view digest,
                                               std::string_view thumb_media_id);

// The seven public keys of a binding; never its secret.
Json wechat_binding_public_value(const store::WechatOfficialBindingRecord& binding);

}  // namespace vantor::commands::wechat_official
