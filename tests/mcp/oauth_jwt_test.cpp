// The proofs that go with a key-bound token: each is fresh, names only the request it
// was made for, carries the public key alone, and verifies with that key.
#include "mcp/oauth_jwt.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "base/base64.h"

namespace vantor::mcp::oauth {
namespace {

std::string from_base64url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return decode_base64(text, Base64Padding::forbidden).value();
}

struct Decoded {
  Json header;
  Json claims;
  std::string input;      // header.claims as signed
  std::string signature;  // raw bytes
};

Decoded decode(const std::string& jwt) {
  const auto first = jwt.find('.');
  const auto second = jwt.find('.', first + 1);
  Decoded decoded;
  decoded.header = Json::parse(from_base64url(jwt.substr(0, first)));
  decoded.claims = Json::parse(from_base64url(jwt.substr(first + 1, second - first - 1)));
  decoded.input = jwt.substr(0, second);
  decoded.signature = from_base64url(jwt.substr(second + 1));
  return decoded;
}

// Verifies an ES256 signature with the public key a JWK names, as a receiving server does.
bool verifies_with(const Json& jwk, const Decoded& decoded) {
  const std::string x = from_base64url(jwk.at("x").get<std::string>());
  const std::string y = from_base64url(jwk.at("y").get<std::string>());
  std::string point = "\x04" + x + y;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw_key, &EVP_PKEY_free);
  if (decoded.signature.size() != 64) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(), &ECDSA_SIG_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(decoded.signature.data());
  ECDSA_SIG_set0(signature.get(), BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(signature.get(), &der);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool ok = EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(verify.get(), der, static_cast<std::size_t>(der_length),
                                   reinterpret_cast<const unsigned char*>(decoded.input.data()),
                                   decoded.input.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

TEST(McpOAuthProof, EachProofNamesOnlyItsOwnRequestAndVerifiesWithThePublicKeyItCarries) {
  const std::string key = new_proof_key().value();
  ASSERT_NE(key.find("PRIVATE KEY"), std::string::npos);
  const Json jwk = public_jwk(key).value();

  struct Case {
    std::string method, url, token, nonce, htu;
  };
  const std::vector<Case> cases = {
      {"POST", "https://mcp.example/mcp", "token-1", "", "https://mcp.example/mcp"},
      {"GET", "https://mcp.example/mcp?session=1#part", "token-1", "n-1", "https://mcp.example/mcp"},
      {"POST", "https://auth.example/token", "", "as-nonce", "https://auth.example/token"},
      {"DELETE", "http://127.0.0.1:9/other/mcp", "token-2", "", "http://127.0.0.1:9/other/mcp"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    const Decoded proof = decode(possession_proof(key, c.method, c.url, c.token, c.nonce).value());
    EXPECT_EQ(proof.header.value("typ", ""), "dpop+jwt");
    EXPECT_EQ(proof.header.value("alg", ""), "ES256");
    // The public key alone travels.
    EXPECT_EQ(proof.header.at("jwk"), jwk);
    EXPECT_FALSE(proof.header.at("jwk").contains("d"));
    EXPECT_EQ(proof.claims.value("htm", ""), c.method);
    EXPECT_EQ(proof.claims.value("htu", ""), c.htu);
    EXPECT_EQ(proof.claims.contains("ath"), !c.token.empty());
    if (!c.token.empty()) EXPECT_EQ(proof.claims.value("ath", ""), s256(c.token));
    EXPECT_EQ(proof.claims.value("nonce", ""), c.nonce);
    EXPECT_TRUE(verifies_with(jwk, proof));
    ids.push_back(proof.claims.value("jti", ""));
  }
  // The same request twice still gets two proofs: none is ever sent again.
  ids.push_back(decode(possession_proof(key, "POST", "https://mcp.example/mcp", "token-1", "").value())
                    .claims.value("jti", ""));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front().size(), 43u);

  // Another server's key makes proofs another key verifies.
  const std::string other = new_proof_key().value();
  EXPECT_NE(public_jwk(other).value(), jwk);
  EXPECT_FALSE(verifies_with(jwk, decode(possession_proof(other, "POST", "https://mcp.example/mcp", "", "").value())));
}

TEST(McpOAuthProof, OnlyAP256KeyMakesProofs) {
  EXPECT_FALSE(possession_proof("not a key", "POST", "https://mcp.example/mcp", "", ""));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> p384(EVP_EC_gen("P-384"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), p384.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  const std::string pem(text, static_cast<std::size_t>(length));
  EXPECT_FALSE(possession_proof(pem, "POST", "https://mcp.example/mcp", "", ""));
  EXPECT_FALSE(sign_jwt(pem, Json::object(), Json::object()));
}

}  // namespace
}  // namespace vantor::mcp::oauth
