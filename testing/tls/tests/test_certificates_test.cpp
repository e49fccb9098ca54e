/*
 * Reads the generated PEM files back and judges them with OpenSSL's own verifier. The tests cover
 * which hosts the server certificate is good for, that a host string stays a single name, and that
 * the files go away with the object.
 */
#include "testing/tls/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace ovidra::testing {
namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Gives a null pointer both when the file cannot be opened and when it holds no certificate.
CertPtr read_cert(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return {nullptr, &X509_free};
  CertPtr cert(PEM_read_X509(file, nullptr, nullptr, nullptr), &X509_free);
  std::fclose(file);
  return cert;
}

// Verifies the server certificate the way a TLS client would: chain to the CA, then the host.
bool server_verifies_for(const TestCertificates& certs, const std::string& host) {
  CertPtr ca = read_cert(certs.ca_file());
  CertPtr server = read_cert(certs.cert_file());
  if (!ca || !server) return false;
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference, so ca still frees its own at the end.
  X509_STORE_add_cert(store, ca.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The last argument would list intermediate certificates; there are none, as the authority signs
  // the server directly.
  X509_STORE_CTX_init(ctx, store, server.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  // The purpose makes the verifier also check that the key usages fit a TLS server.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // Setting an address succeeds only for text that parses as one, so "::1" is compared with the IP
  // entries and "localhost" with the DNS entries.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

TEST(TestCertificates, ServerCertificateChainsToTheCaForTheNamedHostsOnly) {
  TestCertificates certs({"api.themoviedb.org", "::1"});
  struct Case {
    std::string host;
    bool verifies;
  };
  for (const Case& c : {Case{"localhost", true}, Case{"127.0.0.1", true}, Case{"api.themoviedb.org", true},
                        Case{"::1", true}, Case{"image.tmdb.org", false}, Case{"127.0.0.2", false}}) {
    EXPECT_EQ(server_verifies_for(certs, c.host), c.verifies) << c.host;
  }
}

TEST(TestCertificates, HostTextCannotAddNamesOfItsOwn) {
  // Read as a config string, the comma would start a second entry for evil.test; here the whole
  // text is one DNS name.
  TestCertificates certs({"a.test,DNS:evil.test"});
  EXPECT_FALSE(server_verifies_for(certs, "evil.test"));
}

TEST(TestCertificates, DestructorRemovesTheFiles) {
  std::filesystem::path ca;
  {
    TestCertificates certs;
    ca = certs.ca_file();
    EXPECT_TRUE(std::filesystem::exists(ca));
    EXPECT_TRUE(std::filesystem::exists(certs.key_file()));
  }
  EXPECT_FALSE(std::filesystem::exists(ca));
  EXPECT_FALSE(std::filesystem::exists(ca.parent_path()));
}

}  // namespace
}  // namespace ovidra::testing
