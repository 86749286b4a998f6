// A server's certificate chain checked as the HTTP clients check it.
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "oslayer/http.h"

namespace kos {

namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct CertificatesFree {
    using CertStack = STACK_OF(X509);
    // Frees the certificates along with the stack, so pushing one hands over its ownership.
    void operator()(CertStack* s) const { sk_X509_pop_free(s, X509_free); }
};

// A colon marks IPv6, and digits and dots alone mark IPv4; the test only picks which check
// applies. "1.2.3" passes here and is then refused by X509_VERIFY_PARAM_set1_ip_asc, so it is
// never matched as a name.
bool isIpAddress(const std::string& host) {
    return !host.empty() &&
           (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos);
}

}  // namespace

bool tlsChainTrusted(const std::vector<std::string>& derChain, const std::string& host) {
    if (derChain.empty() || host.empty())
        return false;
    std::unique_ptr<STACK_OF(X509), CertificatesFree> chain(sk_X509_new_null());
    if (!chain)
        return false;
    for (const std::string& der : derChain) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        // d2i_X509 moves bytes past what it parsed, so anything left over after the certificate
        // fails the whole chain. X509_free accepts the null of a failed parse.
        if (!certificate || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
            X509_free(certificate);
            return false;
        }
        sk_X509_push(chain.get(), certificate);
    }
    // The system's store, and what the usual variables add to it.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return false;
    const TlsTrust trust = tlsTrustFromEnvironment();
    if (!trust.caFile.empty() && X509_STORE_load_file(store.get(), trust.caFile.c_str()) != 1)
        return false;
    if (!trust.caDir.empty() && X509_STORE_load_path(store.get(), trust.caDir.c_str()) != 1)
        return false;
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    // Element 0 is taken as the server's own certificate, so the chain must start with it. The
    // whole list is passed only as material for building a path; the anchors come from the store.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), sk_X509_value(chain.get(), 0), chain.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // The name must be in the parameters before X509_verify_cert runs. A host that cannot be set
    // fails the check instead of leaving the name unchecked.
    const int named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    return named == 1 && X509_verify_cert(context.get()) == 1;
}

}  // namespace kos
