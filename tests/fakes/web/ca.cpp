// The test certificate authority (OpenSSL 3): an EC P-256 key and a
// self-signed certificate, and server certificates for DNS names.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "web.h"

namespace webfake {

namespace {

// Makes a throwaway certificate authority with OpenSSL and signs server certificates with it. The
// constructor builds the key and self-signed root; issue() reuses both and returns the new
// certificate followed by the root, with the new key. Both set fields, issuer and extensions
// before signing, since the signature covers what is there at that moment. The raw OpenSSL objects
// are freed by hand: the authority's in its state, a server's at the end of issue().
EVP_PKEY* newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EC key");
  return k;
}

// `value` uses OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" reads the subject's public key and "keyid" the issuer's key identifier. X509_add_ext
// stores a copy, so `ext` is freed here.
void extend(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCertificate(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* c = X509_new();
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

std::string pemOf(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // `data` points into the BIO's own memory, so the copy must come before BIO_free.
  std::string s(data, std::size_t(n));
  BIO_free(b);
  return s;
}

std::string pemOf(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, std::size_t(n));
  BIO_free(b);
  return s;
}

}  // namespace

struct authority::state {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Mutable for the const issue(), which increments first: the root has 1, the first server
  // certificate 3.
  mutable long serial = 2;
  ~state() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

authority::authority() : s_(std::make_unique<state>()) {
  s_->key = newKey();
  s_->cert = newCertificate(s_->key, "Orvane Test Authority", 1);
  X509_set_issuer_name(s_->cert, X509_get_subject_name(s_->cert));
  extend(s_->cert, s_->cert, NID_basic_constraints, "critical,CA:TRUE");
  extend(s_->cert, s_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  extend(s_->cert, s_->cert, NID_subject_key_identifier, "hash");
  X509_sign(s_->cert, s_->key, EVP_sha256());
  pem_ = pemOf(s_->cert);
}

authority::~authority() = default;

void authority::write(const std::filesystem::path& file) const {
  std::ofstream(file, std::ios::binary) << pem_;
}

identity authority::issue(const std::vector<std::string>& names) const {
  EVP_PKEY* key = newKey();
  X509* c = newCertificate(key, names.empty() ? "localhost" : names.front(), ++s_->serial);
  X509_set_issuer_name(c, X509_get_subject_name(s_->cert));
  std::string san;
  // {"a.test", "b.test"} gives "DNS:a.test,DNS:b.test"; no names, no extension.
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  if (!san.empty()) extend(c, s_->cert, NID_subject_alt_name, san);
  extend(c, s_->cert, NID_basic_constraints, "critical,CA:FALSE");
  extend(c, s_->cert, NID_ext_key_usage, "serverAuth");
  extend(c, s_->cert, NID_authority_key_identifier, "keyid:always");
  X509_sign(c, s_->key, EVP_sha256());
  identity id{pemOf(c) + pem_, pemOf(key)};
  X509_free(c);
  EVP_PKEY_free(key);
  return id;
}

}  // namespace webfake
