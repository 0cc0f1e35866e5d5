// Takes one measurement and prints its figures, for report.py or under a profiler. A process of its own for each keeps
// the memory figures apart.

#include "bench/measure.h"

#include <functional>
#include <iostream>
#include <map>
#include <string>

// Prints one "name value" line per call; a measurement may repeat a name, as the seeks do.
void tervane::bench::report(std::string_view name, double value)
{
    std::cout << name << ' ' << value << '\n';
}

int main(int argc, char** argv)
{
    using namespace tervane::bench;

    // atoi gives 0 for text that is no number, which the check of count below turns into the usage
    // message.
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::map<std::string, std::function<void()>> measurements = {
        {"live", [=] { measureLive(count); }},
        {"http-live", [=] { measureHttpLive(count); }},
        {"ffmpeg", [=] { measureFfmpeg(count); }},
        {"latency", measureLatency},
        {"http-latency", measureHttpLatency},
        {"seek", measureSeek},
        {"idle", measureIdle},
        {"export", measureExport},
        {"link", measureLink},
        {"sockets", measureSockets},
    };
    // argc is tested first, since argv[1] is null without arguments. A bad count is refused even
    // for measurements that ignore it.
    if (argc < 2 || !measurements.contains(argv[1]) || count < 1) {
        std::cerr << "usage: measure live COUNT | http-live COUNT | ffmpeg COUNT | latency | http-latency | seek\n"
                     "               idle | export | link | sockets\n";
        return 2;
    }

    try {
        measurements.at(argv[1])();
    } catch (const std::exception& exception) {
        std::cerr << "measure: " << exception.what() << '\n';
        // Figures reported before the exception have already gone to the output, so status 1 can
        // follow a partial result.
        return 1;
    }
}
