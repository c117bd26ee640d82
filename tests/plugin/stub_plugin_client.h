#pragma once

#include "plugin/package_sources.h"
#include "support/https_stub.h"

namespace vantor::plugin::https_testing {

// A plugin client that reaches the stub's three stand-in hosts: "/raw/", "/web/" and
// "/api/" below its address, trusting its certificate.
inline PluginHttpClient stub_plugin_client(const testing::HttpsStub& stub) {
  PluginHttpClient client;
  client.user_agent = "test";
  client.raw_prefix = stub.base_url() + "/raw/";
  client.web_prefix = stub.base_url() + "/web/";
  client.api_prefix = stub.base_url() + "/api/";
  client.ca_file = stub.ca_file().string();
  return client;
}

}  // namespace vantor::plugin::https_testing
