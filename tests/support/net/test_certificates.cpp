#include "tests/support/net/test_certificates.h"

#include "tests/support/peer_process.h"
#include "tvcore/net/socket_address.h"

namespace tervane::test {

namespace {

using Command = std::vector<std::string>;

/// The program reports its progress on standard error, which is only of interest when it fails.
std::string runOpenssl(const Command& arguments, std::string_view input = {})
{
    Command command = {"sh", "-c", R"({ said=$(openssl "$@" 2>&1 >&3) || { echo "$said" >&2; exit 1; }; } 3>&1)", "sh"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runTool(command, input);
}

/// Makes a key and, unless the extra arguments say otherwise, gives a signing request for it.
std::string request(const std::string& keyFile, const std::string& commonName, const Command& extra)
{
    // Elliptic-curve keys take no time to make.
    Command arguments = {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc"};
    arguments.insert(arguments.end(), {"-keyout", keyFile, "-subj", "/CN=" + commonName});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runOpenssl(arguments);
}

std::string alternativeNames(const TestCertificates::Names& names)
{
    std::string text = "subjectAltName=";
    for (const std::string& name : names) {
        const bool isAddress = isValidAddressString(kFamilyIpv4, name) || isValidAddressString(kFamilyIpv6, name);
        text.append(isAddress ? "IP:" : "DNS:").append(name).append(",");
    }
    text.pop_back();
    return text;
}

} // namespace

TestCertificates::Identity TestCertificates::selfSigned(const Names& names)
{
    const Identity identity = nextFiles();
    request(identity.keyFile, names.at(0),
            {"-x509", "-addext", alternativeNames(names), "-out", identity.certificateFile});
    return identity;
}

TestCertificates::Identity TestCertificates::signedByCa(const Names& names)
{
    return sign(names, 30);
}

TestCertificates::Identity TestCertificates::expired(const Names& names)
{
    return sign(names, -1);
}

const std::string& TestCertificates::caFile()
{
    if (authority_.certificateFile.empty()) {
        authority_ = nextFiles();
        // The name is unique, so that authorities which meet in one trust store are not taken for each other.
        const std::string name = "Test authority " + std::to_string(std::hash<std::string>()(folder_.path()));
        request(authority_.keyFile, name, {"-x509", "-out", authority_.certificateFile});
    }
    return authority_.certificateFile;
}

TestCertificates::Identity TestCertificates::nextFiles()
{
    const std::string stem = folder_.file(std::to_string(++count_));
    return {stem + ".crt", stem + ".key"};
}

TestCertificates::Identity TestCertificates::sign(const Names& names, int days)
{
    const Identity identity = nextFiles();
    const std::string signingRequest = request(identity.keyFile, names.at(0), {"-addext", alternativeNames(names)});
    const std::string& authorityFile = caFile();
    runOpenssl({"x509", "-req", "-CA", authorityFile, "-CAkey", authority_.keyFile, "-days", std::to_string(days),
                "-copy_extensions", "copy", "-out", identity.certificateFile},
               signingRequest);
    return identity;
}

} // namespace tervane::test
