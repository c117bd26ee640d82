// src/mcp/oauth_jwt.h
//
// The signed texts of a sign-in: compact JWTs signed with a private key the program
// holds (a client's assertion, a proof that a token is presented by the program it was
// issued to), and the P-256 key pairs those proofs are made with. Keys travel as PEM
// text, so that they are kept where the other secrets are; no key is ever written here.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::mcp::oauth {

// Base64url without padding, as JWTs and PKCE write bytes.
std::string base64url(std::string_view bytes);
// 32 random bytes in base64url.
std::string random_text();
// The base64url SHA-256 digest of `text`.
std::string s256(std::string_view text);

// `claims` signed with a PEM private key: ES256 for a P-256 key, RS256 for an RSA one
// ("alg" is set in `header`). Any other key is an error.
Result<std::string> sign_jwt(std::string_view private_key_pem, Json header, const Json& claims);

// A new P-256 private key as PEM text.
Result<std::string> new_proof_key();

// The public half of a P-256 private key as a JWK ({"crv", "kty", "x", "y"}).
Result<Json> public_jwk(std::string_view private_key_pem);

// The address a proof names for a request to `url`: without its query and fragment.
std::string proof_target(std::string_view url);

// A fresh proof-of-possession JWT for one `method` request to `url`, signed with the
// server's key: a new "jti" each time; "ath" binds it to the access token it goes with
// (none for a token request), "nonce" to what the receiving server asked for.
Result<std::string> possession_proof(std::string_view private_key_pem, std::string_view method, std::string_view url,
                                     std::string_view access_token, std::string_view nonce);

}  // namespace vantor::mcp::oauth
