#include "mcp/oauth_jwt.h"

#include <array>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_text.h"

namespace vantor::mcp::oauth {

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

KeyPointer read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  return KeyPointer(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
}

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_base_id(key) != EVP_PKEY_EC) return false;
  std::array<char, 64> curve{};
  std::size_t length = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve.data(), curve.size(), &length) == 1 &&
         std::string_view(curve.data(), length) == "prime256v1";
}

std::string bytes_of(const BIGNUM* number, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), width);
  return bytes;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  std::string text = encode_base64(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string random_text() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string s256(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

Result<std::string> sign_jwt(std::string_view private_key_pem, Json header, const Json& claims) {
  KeyPointer key = read_private_key(private_key_pem);
  if (!key) return fail("the private key cannot be read (a PEM key is expected)");
  const bool ec = EVP_PKEY_base_id(key.get()) == EVP_PKEY_EC;
  if (ec ? !is_p256(key.get()) : EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    return fail("the key must be a P-256 or RSA key");
  }
  header["alg"] = ec ? "ES256" : "RS256";
  const std::string input = base64url(dump_compact(header)) + "." + base64url(dump_compact(claims));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, input.size()) != 1) {
    return fail("the JWT could not be signed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     input.size()) != 1) {
    return fail("the JWT could not be signed");
  }
  signature.resize(length);
  if (ec) {
    // A JWT carries the two numbers of an ECDSA signature side by side, 32 bytes each.
    const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
        d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size())), &ECDSA_SIG_free);
    if (!parsed) return fail("the JWT could not be signed");
    signature = bytes_of(ECDSA_SIG_get0_r(parsed.get()), 32) + bytes_of(ECDSA_SIG_get0_s(parsed.get()), 32);
  }
  return input + "." + base64url(signature);
}

Result<std::string> new_proof_key() {
  KeyPointer key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) return fail("no key pair could be made");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("the new key could not be written out");
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  std::string pem(text, static_cast<std::size_t>(length));
  // The memory buffer held the private key: it is wiped before it is let go.
  OPENSSL_cleanse(text, static_cast<std::size_t>(length));
  return pem;
}

Result<Json> public_jwk(std::string_view private_key_pem) {
  KeyPointer key = read_private_key(private_key_pem);
  if (!key || !is_p256(key.get())) return fail("the proof key is not a P-256 key");
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  const bool read = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
  BigNumber hold_x(x, &BN_free);
  BigNumber hold_y(y, &BN_free);
  if (!read) return fail("the proof key's public half cannot be read");
  return Json{{"crv", "P-256"}, {"kty", "EC"}, {"x", base64url(bytes_of(x, 32))}, {"y", base64url(bytes_of(y, 32))}};
}

std::string proof_target(std::string_view url) {
  const auto end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

Result<std::string> possession_proof(std::string_view private_key_pem, std::string_view method, std::string_view url,
                                     std::string_view access_token, std::string_view nonce) {
  auto jwk = public_jwk(private_key_pem);
  if (!jwk) return fail(std::move(jwk.error()));
  Json claims = {{"htm", std::string(method)},
                 {"htu", proof_target(url)},
                 {"iat", now_ms() / 1000},
                 {"jti", random_text()}};
  if (!access_token.empty()) claims["ath"] = s256(access_token);
  if (!nonce.empty()) claims["nonce"] = std::string(nonce);
  return sign_jwt(private_key_pem, Json{{"jwk", std::move(*jwk)}, {"typ", "dpop+jwt"}}, claims);
}

}  // namespace vantor::mcp::oauth
