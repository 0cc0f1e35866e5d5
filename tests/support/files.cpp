/*
 * Locates files of the source tree and build folder, reads and writes whole files, and manages
 * temporary folders for tests. Failed reads and writes throw.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tervane::test {

std::string sourcePath(std::string_view relative)
{
    return CORVA_SOURCE_DIR "/" + std::string(relative);
}

std::string buildPath(std::string_view relative)
{
    return CORVA_BUILD_DIR "/" + std::string(relative);
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Cannot read " + path);
    std::ostringstream content;
    // An empty file sets the fail bit of content, but str() still gives an empty string.
    content << file.rdbuf();
    return std::move(content).str();
}

void writeFile(const std::string& path, std::string_view content)
{
    std::ofstream file(path, std::ios::binary);
    // The flush brings out write errors here; the destructor would swallow them.
    if (!(file << content << std::flush))
        throw std::runtime_error("Cannot write " + path);
}

TempDir::TempDir()
{
    std::random_device random;
    // False means that the name is taken, so another is tried.
    do {
        path_ = "/tmp/corva-test-" + std::to_string(random());
    } while (!std::filesystem::create_directory(path_));
}

TempDir::~TempDir()
{
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace tervane::test
