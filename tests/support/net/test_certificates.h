#pragma once

#include "tests/support/files.h"

#include <string>
#include <vector>

namespace tervane::test {

/// Makes throw-away certificates with the openssl program. Their PEM files go when this object does.
class TestCertificates {
public:
    struct Identity {
        std::string certificateFile;
        std::string keyFile;
    };

    /// Each name is a host name or an IP address.
    using Names = std::vector<std::string>;

    /// As a recorder has it.
    Identity selfSigned(const Names& names = {"localhost", "127.0.0.1"});
    /// Signed by the authority of caFile().
    Identity signedByCa(const Names& names = {"localhost", "127.0.0.1"});
    /// Signed by that authority too, but no longer valid.
    Identity expired(const Names& names = {"localhost", "127.0.0.1"});

    /// The certificate of an authority that only this object knows.
    const std::string& caFile();

private:
    Identity nextFiles();
    Identity sign(const Names& names, int days);

    TempDir folder_;
    Identity authority_;
    int count_ = 0;
};

} // namespace tervane::test
