#pragma once

// A loopback HTTPS server (the plugin marketplace's hosts, in the tests): a key and a
// self-signed certificate for 127.0.0.1 are made when the test runs, and the certificate
// is the one authority the client under test trusts.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace vantor::testing {

namespace fs = std::filesystem;

inline void add_certificate_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Writes "key.pem" and "cert.pem" (valid for IP 127.0.0.1 for one hour) into `folder`.
inline void write_self_signed_certificate(const fs::path& folder) {
  fs::create_directories(folder);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  add_certificate_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  add_certificate_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  FILE* key_file = std::fopen((folder / "key.pem").c_str(), "wb");
  ASSERT_NE(key_file, nullptr);
  PEM_write_PrivateKey(key_file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(key_file);
  FILE* cert_file = std::fopen((folder / "cert.pem").c_str(), "wb");
  ASSERT_NE(cert_file, nullptr);
  PEM_write_X509(cert_file, cert.get());
  std::fclose(cert_file);
}

// Register handlers on `server()` before `start()`; it serves https on 127.0.0.1 at a
// free port, counts the requests it receives, and stops when destroyed.
class HttpsStub {
 public:
  explicit HttpsStub(const fs::path& folder) : folder_(folder) {
    write_self_signed_certificate(folder);
    server_ = std::make_unique<httplib::SSLServer>((folder / "cert.pem").c_str(), (folder / "key.pem").c_str());
    // One request per connection, so stopping never waits on an idle kept-alive one.
    server_->set_keep_alive_max_count(1);
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  ~HttpsStub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  httplib::SSLServer& server() { return *server_; }
  void start() {
    ASSERT_TRUE(server_->is_valid());
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  // "https://127.0.0.1:<port>"
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  fs::path ca_file() const { return folder_ / "cert.pem"; }
  int requests() const { return requests_.load(); }

 private:
  fs::path folder_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace vantor::testing
