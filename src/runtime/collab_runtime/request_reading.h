#pragma once

// How the team channels read a request record: once, as the payload accessors read keys
// (record_io/payload_request.h: a value of another kind counts as missing), and then with
// its texts settled (trimmed, a blank one absent; see `settle_request_texts`).
// Include this header only in .cpp files: it pulls in the whole JSON library.

#include "base/result.h"
#include "record_io/payload_request.h"

namespace vantor::runtime::collab_runtime {

// The request as read, its texts settled by `settle`.
template <class Request, class Settle>
Result<Request> read_settled_request(const Json& payload, Settle settle) {
  auto request = record_io::read_payload_request<Request>(payload);
  if (request) settle(*request);
  return request;
}

}  // namespace vantor::runtime::collab_runtime
