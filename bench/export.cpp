/*
 * Times the download of a 1 GiB clip over HTTPS by the library, and by curl from the same local
 * nginx for comparison. nginx plays the recorder with fixed answers: a started export gets the id
 * 7, its status is COMPLETE at once, and its download is the file. measureExport starts the server
 * and times curl, then connects a Host and passes the connection to exportSeconds.
 */
#include "bench/measure.h"
#include "bench/usage.h"
#include "tests/support/net/test_certificates.h"
#include "tests/system/host.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace tervane::bench {
namespace {

using namespace test;

constexpr std::size_t kClipSize = std::size_t{1} << 30;

/// Just enough of a recorder's web API for one export.
constexpr const char* kLocations = R"(
    location = /api/cameras { return 200 '{"content":[]}'; }
    location = /api/system/tzinfo { return 200 '{"content":{"tzname":"UTC","tzoffset":0,"transitions":[]}}'; }
    location /api/clipexport/1/default/ { return 200 '{"content":7}'; }
    location = /api/clipexport/7/status { return 200 '{"content":"COMPLETE"}'; }
    location = /api/clipexport/7/download { alias clip; }
)";

double megabytesPerSecond(double seconds)
{
    // Decimal megabytes: 2^30 bytes are 1073.7 MB, so 2 seconds give about 537 MB/s.
    return kClipSize / 1e6 / seconds;
}

/// Both clients are timed from the first byte to the last.
double curlSeconds(std::uint16_t port)
{
    // The certificate is self-signed, hence --insecure; --noproxy keeps proxy settings in the
    // environment from rerouting the request.
    std::istringstream output(runTool({"curl", "--silent", "--fail", "--insecure", "--noproxy", "*", "--output",
                                       "/dev/null", "--write-out", "%{time_starttransfer} %{time_total}",
                                       "https://127.0.0.1:" + std::to_string(port) + "/api/clipexport/7/download"}));
    double first = 0;
    double last = 0;
    output >> first >> last;
    // Leaves out connecting and the TLS handshake: 0.02 and 1.02 give 1 second.
    return last - first;
}

double exportSeconds(Host& host, CorvaHandle dvr)
{
    double first = 0;
    double last = 0;
    Download download;
    download.onData = [&](std::string_view) {
        // A size of 0 marks the first piece, which holds only if onData runs before the piece is
        // counted.
        if (download.size() == 0)
            first = wallSeconds();
    };
    download.end.onCall = [&] { last = wallSeconds(); };

    CorvaHandle clip = 0;
    check(corvaStartExport(dvr, "1", CORVA_STREAM_DEFAULT, Simulator::kRecordingStart, Simulator::kSecond, nullptr,
                           Download::onPiece, &download, &clip));
    host.own(clip, corvaCancelExport);

    // The loop is as busy as it can be, and must still let a host thread have its lock.
    const CorvaHandle player = host.createPlayer();
    double longestCall = 0;
    // The condition is itself the load: each poll times one corvaGetSpeed call and keeps the
    // longest; the speed goes unused.
    const bool ended = waitUntil([&] {
        const double start = wallSeconds();
        double speed = 0;
        check(corvaGetSpeed(player, &speed));
        longestCall = std::max(longestCall, wallSeconds() - start);
        return download.end.calls() > 0;
    });
    check(ended ? download.wait() : CORVA_ERR_TIMEOUT);
    report("longest_call_ms", 1000 * longestCall);
    // The rate is computed from kClipSize, so a shorter clip would pass for a faster one.
    if (download.size() != kClipSize)
        throw std::runtime_error("The clip came incomplete");
    return last - first;
}

} // namespace

void measureExport()
{
    // Declared first and so destroyed last: nginx, whose relative paths resolve to this folder,
    // goes before it, and the host before nginx.
    const TempDir folder;
    TestCertificates certificates;
    const auto identity = certificates.selfSigned();
    const std::uint16_t port = freePort();
    writeFile(folder.file("clip"), "");
    std::filesystem::resize_file(folder.file("clip"), kClipSize);
    writeFile(folder.file("nginx.conf"),
              "daemon off; master_process off; pid nginx.pid; events {} http { access_log off;"
              "client_body_temp_path t; proxy_temp_path t; fastcgi_temp_path t; uwsgi_temp_path t; scgi_temp_path t;"
              "server { listen 127.0.0.1:" +
                  std::to_string(port) + " ssl; ssl_certificate " + identity.certificateFile +
                  "; ssl_certificate_key " + identity.keyFile + ";" + kLocations + "} }");
    const PeerProcess nginx({"nginx", "-e", "stderr", "-p", folder.path(), "-c", "nginx.conf"});
    waitForPort(port);

    // The first download brings the file into the page cache.
    curlSeconds(port);
    report("curl_mb_per_s", megabytesPerSecond(curlSeconds(port)));

    Host host;
    Completion connected;
    CorvaHandle op = 0;
    check(corvaStartConnectDvr(host.context(), "127.0.0.1", "", "", 0, port, Completion::onConnected, &connected, &op));
    check(connected.wait());
    const CorvaHandle dvr = host.own(connected.dvr(), corvaDestroyDvrConnection);

    // Taken once connected, so that memory already resident by then is not counted as the export's
    // growth.
    const double residentBefore = residentMegabytes();
    report("mb_per_s", megabytesPerSecond(exportSeconds(host, dvr)));
    report("growth_mb", peakResidentMegabytes() - residentBefore);
}

} // namespace tervane::bench
