/*
 * Checks how transport failures are classified, shown to the user, and judged for retrying. Raw
 * messages and curl results are both turned into an error kind; the error then builds its display
 * text and retry decision from its current fields, which the tests change between calls. A further
 * test covers the memory of which HTTP mode suits an endpoint and model.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "llm_transport/error.h"
#include "llm_transport/transport_modes.h"

namespace vantor::llm_transport {
namespace {

TEST(TransportErrorKinds, ClassifyRawMessagesInTableOrder) {
  struct Case {
    std::string_view text;
    TransportErrorKind kind;
  };
  // Matching ignores case, and order decides when a text fits several kinds: "cancelled because
  // timeout" must be Cancelled, so that check comes before Timeout. Likewise "Connection reset by
  // peer" is an EmptyReply although it contains "connect".
  for (auto [text, kind] : {Case{"Operation TIMED OUT after 5000 ms", TransportErrorKind::Timeout},
                            Case{"Recv failure: Connection reset by peer", TransportErrorKind::EmptyReply},
                            Case{"cancelled because timeout", TransportErrorKind::Cancelled},
                            Case{"tcp connect error", TransportErrorKind::Connect},
                            Case{"", TransportErrorKind::Unknown},
                            Case{"Error in the HTTP2 framing layer", TransportErrorKind::Http2Framing},
                            Case{"curl: (52) Empty reply from server", TransportErrorKind::EmptyReply},
                            Case{"Invalid JSON body", TransportErrorKind::Parse}}) {
    EXPECT_EQ(classify_raw_transport_message(text), kind) << text;
  }
}

TEST(TransportErrorKinds, ClientFailuresUseTheirChainOfCauses) {
  // CURLE_PARTIAL_FILE is code 18, which gives the "curl: (18)" prefix. The URL carries a key so
  // the test can see its value masked in the raw response.
  auto partial = HttpClientFailure::from_curl(CURLE_PARTIAL_FILE, "transfer closed with 12 bytes remaining to read",
                                              "http://127.0.0.1:9/v1/chat/completions?key=abc");
  auto error = transport_error_from_client_failure(TransportMode::Default, partial);
  EXPECT_EQ(error.kind, TransportErrorKind::PartialBody);
  EXPECT_EQ(error.message, "curl: (18) transfer closed with 12 bytes remaining to read");
  // The last part, source[1], is libcurl's own general text for the code, added after the specific
  // message.
  EXPECT_EQ(*error.raw_response,
            "message=curl: (18) transfer closed with 12 bytes remaining to read | flags=timeout:false connect:false "
            "request:false body:true decode:false status:false | error_url=http://127.0.0.1:9/v1/chat/"
            "completions?key=<REDACTED> | source[1]=Transferred a partial file");
  EXPECT_FALSE(error.status);

  auto timeout = HttpClientFailure::from_curl(CURLE_OPERATION_TIMEDOUT, "Operation timed out", "http://h/x");
  EXPECT_EQ(transport_error_from_client_failure(TransportMode::Http11, timeout).kind, TransportErrorKind::Timeout);
  // A certificate problem fits none of the specific kinds and must end as Unknown, not as Connect.
  auto odd = HttpClientFailure::from_curl(CURLE_SSL_CERTPROBLEM, "bad cert file", "http://h/x");
  EXPECT_EQ(transport_error_from_client_failure(TransportMode::Default, odd).kind, TransportErrorKind::Unknown);
}

TEST(TransportErrorDisplay, ShowsRawResponseOrStatus) {
  LlmTransportError error(TransportErrorKind::Status, TransportMode::Default, "AI request failed");
  error.status = 502;
  // The outer whitespace is trimmed for display, and the raw response is shown in preference to
  // the status.
  error.raw_response = "  upstream down \n";
  EXPECT_EQ(error.display(), "AI request failed\nRaw response: upstream down");
  // The HTTP error text already carries the body's line.
  error.message = "AI request failed: HTTP 502 down\nRaw response: {\"a\":1}";
  // The same JSON as in the message but with other spacing; it must be recognised as already shown
  // and not appended twice.
  error.raw_response = "{ \"a\": 1 }";
  EXPECT_EQ(error.display(), "AI request failed: HTTP 502 down\nRaw response: {\"a\":1}");
  error.raw_response = "  upstream down \n";
  error.message = "AI request failed";
  // A blank raw response counts as none, so the status is shown instead.
  error.raw_response = "  ";
  EXPECT_EQ(error.display(), "AI request failed (HTTP 502)");
  EXPECT_TRUE(error.retryable());
  error.status = 400;
  EXPECT_FALSE(error.retryable());
  EXPECT_EQ(LlmTransportError(TransportErrorKind::Parse, TransportMode::Default, "bad").display(), "bad");
}

TEST(TransportModes, RememberedPerEndpointAndModel) {
  runtime_records::ResolvedChatConfig a{.protocol = "openai", .base_url = "https://Modes.Example/v1/", .model_name = "GPT-X", .api_key = std::nullopt, .reasoning_effort = std::nullopt};
  // Differs from the first config in host case, trailing slash, model case and spaces, and API
  // key; none of these may change the preference key.
  runtime_records::ResolvedChatConfig b{.protocol = "openai", .base_url = "https://modes.example/v1", .model_name = " gpt-x ", .api_key = std::string("k"), .reasoning_effort = std::nullopt};
  EXPECT_EQ(openai::transport_preference_key(a), openai::transport_preference_key(b));
  // Has to be asked before the next call, because what is remembered stays in effect for later
  // lookups.
  EXPECT_EQ(openai::preferred_transport_mode(a), TransportMode::Default);
  openai::remember_transport_mode(a);
  EXPECT_EQ(openai::preferred_transport_mode(b), TransportMode::Http11);

  runtime_records::ResolvedChatConfig minimax{.protocol = "openai", .base_url = "https://api.minimaxi.com/v1", .model_name = "abab", .api_key = std::nullopt, .reasoning_effort = std::nullopt};
  // This endpoint starts with HTTP/1.1 although nothing was remembered for it.
  EXPECT_EQ(openai::preferred_transport_mode(minimax), TransportMode::Http11);
}

}  // namespace
}  // namespace vantor::llm_transport

namespace vantor::llm_transport {
namespace {

TEST(LlmTransportRetry, OnlyRateLimitsAndServerErrorsAreRetriedAndRetryAfterIsCapped) {
  // The kind is Status throughout, so the refusal to retry must come from the status number.
  for (std::uint16_t status : {400, 401, 403, 404, 422}) {
    LlmTransportError error(TransportErrorKind::Status, TransportMode::Default, "no");
    error.status = status;
    EXPECT_FALSE(error.retryable()) << status;
  }
  LlmTransportError busy(TransportErrorKind::Status, TransportMode::Default, "busy");
  busy.status = 429;
  EXPECT_TRUE(busy.retryable());
  EXPECT_EQ(capped_retry_after(0), std::nullopt);  // none, or an HTTP date in the past
  EXPECT_EQ(capped_retry_after(2), std::chrono::milliseconds(2000));
  // An hour is cut to the cap, so a provider cannot stall a turn for as long as it likes.
  EXPECT_EQ(capped_retry_after(3600), kMaxRetryAfter);
  busy.retry_after = capped_retry_after(2);
  // The wait is the longer of the caller's backoff and the provider's Retry-After: 450 against
  // 2000 gives 2000, and 2500 against 2000 gives 2500. The provider's value can lengthen the pause
  // but not shorten it.
  EXPECT_EQ(busy.retry_wait(std::chrono::milliseconds(450)), std::chrono::milliseconds(2000));
  EXPECT_EQ(busy.retry_wait(std::chrono::milliseconds(2500)), std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace vantor::llm_transport
