#include "tests/support/net/system_roots.h"

#include "tests/support/peer_process.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <stdexcept>

namespace tervane::test {

std::shared_ptr<const void> addToSystemRoots(const std::string& caFile)
{
    const std::string encoded = runTool({"openssl", "x509", "-in", caFile, "-outform", "DER"});
    const auto change = [encoded](bool add) {
        const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
        PCCERT_CONTEXT entry = nullptr;
        const bool ok = store && CertAddEncodedCertificateToStore(
                                     store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(encoded.data()),
                                     static_cast<DWORD>(encoded.size()), CERT_STORE_ADD_USE_EXISTING, &entry);
        if (ok && add)
            CertFreeCertificateContext(entry);
        else if (ok)
            CertDeleteCertificateFromStore(entry);
        // Others see the change once the store is closed.
        CertCloseStore(store, 0);
        return ok;
    };
    if (!change(true))
        throw std::runtime_error("Failed to add a root certificate");
    return std::shared_ptr<const void>(nullptr, [change](const void*) { change(false); });
}

} // namespace tervane::test
