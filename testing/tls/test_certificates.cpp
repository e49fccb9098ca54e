/*
 * Builds a two-level certificate chain with OpenSSL and writes it as PEM files. The constructor
 * picks the paths and write_certificates does the rest: it makes and signs the authority first,
 * then the server certificate, whose issuer name, key identifier and signature come from the
 * authority. Each certificate goes through the same steps, new_cert, extensions, sign, and signing
 * has to be last because the signature covers everything before it. Failures reported through
 * check become exceptions.
 */
#include "testing/tls/test_certificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ovidra::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;

constexpr long kOneDay = 24L * 60 * 60;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The returned pointer owns the key. Certificates take the public key from it, while signing and
// the key file need the private half, so it must outlive both uses.
KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation failed");
  return key;
}

void set_random_serial(X509* cert) {
  // The number is written into the serial object the certificate already holds, so nothing has to
  // be assigned back. Clearing the top bit leaves 127 random bits, for example a first byte of
  // 0xff becomes 0x7f.
  unsigned char bytes[16];
  check(RAND_bytes(bytes, sizeof bytes) == 1, "no random bytes");
  bytes[0] &= 0x7f;  // serials are positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr, "serial failed");
  BN_free(number);
}

CertPtr new_cert(const char* common_name, EVP_PKEY* key) {
  CertPtr cert(X509_new(), &X509_free);
  // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  check(cert != nullptr && X509_set_version(cert.get(), 2) == 1, "certificate allocation failed");
  set_random_serial(cert.get());
  // A day of slack either way keeps clock skew between processes harmless.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kOneDay);
  // The offsets are seconds from now, so the certificate is valid for 31 days in all, from one day
  // ago to 30 days ahead.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * kOneDay);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The first -1 takes the length from the terminating zero, the second appends the entry at the
  // end, and the final 0 starts a new name component.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ovidra tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key failed");
  return cert;
}

// The context gives OpenSSL the two certificates that some values are computed from: "hash" uses
// the subject's public key, "keyid:always" copies the issuer's subject key identifier. So the
// subject's key must be set before, and the issuer must already have its identifier. X509_add_ext
// stores a copy, which is why the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension failed");
  X509_EXTENSION_free(ext);
}

// Built from GENERAL_NAME values, not a config string, so no host text can add entries of its own.
void add_subject_alt_names(X509* cert, const std::vector<std::string>& hosts) {
  NamesPtr names(GENERAL_NAMES_new(), &GENERAL_NAMES_free);
  for (const std::string& host : hosts) {
    unsigned char address[16];
    int address_size = 0;
    if (inet_pton(AF_INET, host.c_str(), address) == 1) address_size = 4;
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) address_size = 16;
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (address_size > 0) {
      ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(ip, address, address_size);
      // The set0 call hands the value to the entry, and the push below hands the entry to the
      // list, so freeing the list frees them all.
      GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
    } else {
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()));
      GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    sk_GENERAL_NAME_push(names.get(), entry);
  }
  // The names are encoded into the certificate, so the list stays owned here; the 0 marks the
  // extension as not critical.
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "subject alternative names failed");
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer failed");
  // X509_sign returns the size of the signature, and 0 on failure, hence the comparison with zero
  // instead of one.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing failed");
}

// Writes the certificate if there is one, otherwise the key, so callers pass exactly one of the
// two. The key is stored without a passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "cannot write a PEM file");
  bool ok = cert != nullptr ? PEM_write_X509(file, cert) == 1
                            : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even after a failed write; its own result counts because
  // buffered data may reach the disk only now.
  ok = std::fclose(file) == 0 && ok;
  check(ok, "cannot write a PEM file");
}

void write_certificates(const std::filesystem::path& ca_file, const std::filesystem::path& cert_file,
                        const std::filesystem::path& key_file, const std::vector<std::string>& extra_hosts) {
  KeyPtr ca_key = new_key();
  CertPtr ca = new_cert("Ovidra test CA", ca_key.get());
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server's authority key identifier below is copied from this one, so it has to be in place
  // before the server certificate is built.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca.get(), ca_key.get());

  KeyPtr server_key = new_key();
  CertPtr server = new_cert("localhost", server_key.get());
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  std::vector<std::string> hosts = {"localhost", "127.0.0.1"};
  hosts.insert(hosts.end(), extra_hosts.begin(), extra_hosts.end());
  add_subject_alt_names(server.get(), hosts);
  sign(server.get(), ca.get(), ca_key.get());

  // The authority's key is not written and ends with this function, so nothing else can be signed
  // by this authority later.
  write_pem(ca_file, ca.get(), nullptr);
  write_pem(cert_file, server.get(), nullptr);
  write_pem(key_file, nullptr, server_key.get());
}

}  // namespace

// Members are initialised in the order the class declares them, so dir_ must stay declared before
// the paths built from it. If the body throws, dir_ is already complete and its destructor still
// removes the folder.
TestCertificates::TestCertificates(const std::vector<std::string>& extra_hosts)
    : dir_("ovidra-tls"),
      ca_file_(dir_ / "ca.pem"),
      cert_file_(dir_ / "server.pem"),
      key_file_(dir_ / "server-key.pem") {
  write_certificates(ca_file_, cert_file_, key_file_, extra_hosts);
}

}  // namespace ovidra::testing
