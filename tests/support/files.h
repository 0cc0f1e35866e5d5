#pragma once

#include <string>
#include <string_view>

namespace tervane::test {

// All paths here are Linux paths, which Wine understands too, so that they can be handed to a PeerProcess.

/// The full path of a file of the source tree, given from its root.
std::string sourcePath(std::string_view relative);
/// The full path of a file of the build folder.
std::string buildPath(std::string_view relative);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

/// A new folder, removed with its content when this object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

} // namespace tervane::test
