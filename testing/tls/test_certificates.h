// TestCertificates: a throw-away certificate authority and one server certificate it signed, for
// tests that speak TLS to a loopback fake.
//
// The constructor makes, into a fresh private temporary folder, an EC P-256 CA key and
// self-signed CA certificate and a server key and certificate valid for "localhost", 127.0.0.1 and
// every extra host the test names (a name that parses as an IPv4 or IPv6 address becomes an IP
// entry, any other a DNS entry). All files are PEM. Clients verify the server with ca_file()
// (libcurl's CAINFO, FFmpeg's `ca_file` option); the fake server loads cert_file() and key_file().
// The destructor removes the folder. Throws std::runtime_error when OpenSSL or the file system
// fails. Construct on any thread; the object is immutable afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace ovidra::testing {

class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& extra_hosts = {});
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  TempFolder dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
};

}  // namespace ovidra::testing
