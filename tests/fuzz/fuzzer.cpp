// The libFuzzer program of all targets:
//
//     fuzzer --list                               prints their names
//     fuzzer --target=NAME --seeds=FOLDER         writes the seeds of one
//     fuzzer --target=NAME [libFuzzer arguments]  fuzzes it, or runs the files given

#include "tests/fuzz/target.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

using namespace tervane::test::fuzz;

const Target* chosen = nullptr;

void writeSeeds(const std::string& folder)
{
    int number = 0;
    for (const std::string& seed : chosen->seeds()) {
        std::ofstream file(folder + "/seed-" + std::to_string(++number), std::ios::binary);
        require(static_cast<bool>(file << seed), "the folder for the seeds can be written");
    }
}

} // namespace

// libFuzzer ignores the arguments that begin with two dashes.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (const std::string& argument : std::vector<std::string>(*argv, *argv + *argc)) {
        for (const Target* target : kTargets) {
            if (argument == "--list")
                std::cout << target->name << '\n';
            else if (argument == std::string("--target=") + target->name)
                chosen = target;
        }
        if (chosen && argument.starts_with("--seeds="))
            writeSeeds(argument.substr(argument.find('=') + 1));
        else if (argument != "--list")
            continue;
        std::exit(EXIT_SUCCESS);
    }
    if (!chosen) {
        std::cerr << "Give --target= and one of the names that --list prints\n";
        std::exit(EXIT_FAILURE);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    chosen->run({reinterpret_cast<const char*>(data), size});
    return 0;
}
