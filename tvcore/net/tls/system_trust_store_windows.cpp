#include "tvcore/net/tls/system_trust_store.h"

// wincrypt.h needs windows.h, and OpenSSL has to come last to undo its clashing macros.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <openssl/ssl.h>
// clang-format on

#include <memory>

namespace tervane {

namespace {

struct CloseStore {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};

struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

} // namespace

bool addSystemRoots(SSL_CTX* context)
{
    const std::unique_ptr<void, CloseStore> store(CertOpenSystemStoreW(0, L"ROOT"));
    if (!store)
        return false;

    // Each step of the enumeration frees the entry before it.
    for (PCCERT_CONTEXT entry = nullptr; (entry = CertEnumCertificatesInStore(store.get(), entry));) {
        const unsigned char* bytes = entry->pbCertEncoded;
        const std::unique_ptr<X509, FreeCertificate> root(
            d2i_X509(nullptr, &bytes, static_cast<long>(entry->cbCertEncoded)));
        // One root that OpenSSL cannot read is no reason to distrust the others.
        if (root)
            X509_STORE_add_cert(SSL_CTX_get_cert_store(context), root.get());
    }
    return true;
}

} // namespace tervane
