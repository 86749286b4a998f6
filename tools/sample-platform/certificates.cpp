/*
 * Builds a P-256 CA and a server certificate signed by it with OpenSSL, then stores both
 * certificates and both private keys as PEM files. The CA has to come first, because the server
 * certificate takes its issuer name, key identifier and signature from it. Nothing is written
 * until both certificates exist in memory. Each helper reports failure through a false or null
 * result, which ends the chain, and owning pointers release the OpenSSL objects on every path.
 */
#include "certificates.h"

#include "oslayer/files.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// One overloaded deleter serves every OpenSSL type held here; another type needs its own overload
// before Owned can hold it.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

constexpr long kValidDays = 30;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context gives the extension code both certificates: "hash" is computed from the
    // subject's public key, and "keyid" is read from the issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so ext still frees its own object; -1 appends after the
    // extensions already present.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A random positive serial of 64 bits, as the openssl program gives one.
bool setRandomSerial(X509* cert) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit (0xff becomes 0x7f) keeps the DER integer within eight bytes, since a
    // set top bit would need a leading zero byte.
    bytes[0] &= 0x7f;
    Owned<BIGNUM> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// A certificate for key with the common name cn, signed by issuerKey
// (issuer null: self-signed).
Owned<X509> newCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
    Owned<X509> cert(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get()) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) ||
        X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) !=
        1)
        return nullptr;
    // A self-signed certificate is its own signer, so its subject name must be filled in before it
    // is copied as the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1)
        return nullptr;
    // "keyid:always" fails unless the issuer already carries a subject key identifier, which is
    // why the CA branch adds one.
    const bool extensions =
        ca ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                 addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                 addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
           : addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                 addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
                 addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                 addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                 addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
                 addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers every field and extension set above;
    // X509_sign returns the signature's length, or zero on failure.
    if (!extensions || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// Writes what write() puts into a memory buffer to path, whole or not at
// all, readable by the owner only when it is a key.
template <typename Write>
bool writePem(const fs::path& path, Write write, bool secret) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get()))
        return false;
    // data points into the BIO's own buffer, so bio must outlive the write below.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return kos::writeFileAtomic(path.string(), std::string_view(data, static_cast<size_t>(size)),
                                secret ? std::optional<unsigned>(0600) : std::optional<unsigned>(0644));
}

bool writeKey(const fs::path& path, EVP_PKEY* key) {
    return writePem(
        path, [key](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; },
        true);
}

bool writeCertificate(const fs::path& path, X509* cert) {
    return writePem(
        path, [cert](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; }, false);
}

}  // namespace

bool makeCertificates(const fs::path& dir, std::string& ca, std::string& cert, std::string& key) {
    // The three paths are assigned before anything can fail, so the caller's strings are
    // overwritten even when the result is false.
    ca = (dir / "ca.pem").string();
    cert = (dir / "server.pem").string();
    key = (dir / "server.key").string();
    Owned<EVP_PKEY> caKey(EVP_EC_gen("P-256"));
    Owned<EVP_PKEY> serverKey(EVP_EC_gen("P-256"));
    Owned<X509> caCert = caKey ? newCertificate(caKey.get(), "Kivo Sample CA", nullptr, caKey.get(), true) : nullptr;
    Owned<X509> serverCert =
        serverKey && caCert ? newCertificate(serverKey.get(), "127.0.0.1", caCert.get(), caKey.get(), false) : nullptr;
    // The writes run in order and stop at the first failure, leaving files already written in
    // place.
    if (!serverCert || !writeKey(dir / "ca.key", caKey.get()) || !writeCertificate(ca, caCert.get()) ||
        !writeKey(key, serverKey.get()) || !writeCertificate(cert, serverCert.get())) {
        std::cerr << "kivo-sample-platform: cannot make the certificates in " << dir.string() << "\n";
        return false;
    }
    return true;
}
