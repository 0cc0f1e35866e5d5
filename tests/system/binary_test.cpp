/*
 * Compares the functions that the public header declares with those in the built binaries' symbol
 * tables. Shell tools print the names, wordsOf turns their output into a sorted set, and the tests
 * compare sets, so order and repetition do not matter. The Windows branch reads PE tables with
 * objdump, the other reads dynamic symbols with nm.
 */
#include "tests/support/files.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

namespace tervane::test {
namespace {

using Names = std::set<std::string>;

/// The words that a shell command prints about a file, which it knows as $1.
Names wordsOf(const std::string& command, const std::string& file)
{
    // The second sh is $0 of the command, which makes the file $1.
    std::istringstream words(runTool({"sh", "-c", command, "sh", file}));
    return {std::istream_iterator<std::string>(words), {}};
}

Names declaredFunctions()
{
    const Names names = wordsOf(R"(sed -n 's/^CORVA_API [A-Za-z]* \([A-Za-z]*\).*/\1/p' "$1")",
                                sourcePath("corvaapi/include/corvaapi.h"));
    // Guards against a pattern that skips declarations; the number has to follow the header.
    EXPECT_EQ(names.size(), 57u);
    return names;
}

#ifdef _WIN32

TEST(Binary, ExportsTheHeadersFunctionsAndNothingElse)
{
    const auto names = R"(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/Name Pointer. Table/,/^$/s/^\t.*] //p')";
    EXPECT_EQ(wordsOf(names, buildPath("corvaapi.dll")), declaredFunctions());
}

TEST(Binary, TheseTestsUseEveryFunction)
{
    const auto names =
        R"(x86_64-w64-mingw32-objdump -p "$1" | sed -n '/Name: corvaapi.dll/,/^$/s/.* corva\([A-Z]\)/corva\1/p')";
    EXPECT_EQ(wordsOf(names, buildPath("system_tests.exe")), declaredFunctions());
}

TEST(Binary, ImportsOnlyWhatComesWithWindows)
{
    const Names system = {"advapi32.dll", "bcrypt.dll",   "crypt32.dll",  "d3d9.dll",   "dsound.dll",
                          "gdi32.dll",    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll",
                          "ole32.dll",    "user32.dll",   "ws2_32.dll"};
    const Names imports = wordsOf(R"(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/.*DLL Name: //p' | tr A-Z a-z)",
                                  buildPath("corvaapi.dll"));
    // A pipe's result is that of its last command, so a failed objdump gives an empty list, which
    // the loop alone would accept.
    EXPECT_TRUE(imports.contains("kernel32.dll"));
    for (const std::string& name : imports)
        EXPECT_TRUE(system.contains(name)) << name;
}

#else

TEST(Binary, ExportsTheHeadersFunctionsAndNothingElse)
{
    EXPECT_EQ(wordsOf(R"(nm -D --defined-only --just-symbols "$1")", buildPath("libcorvaapi.so")), declaredFunctions());
}

TEST(Binary, TheseTestsUseEveryFunction)
{
    EXPECT_EQ(wordsOf(R"(nm -D --undefined-only --just-symbols "$1" | grep ^corva)", buildPath("system_tests")),
              declaredFunctions());
}

#endif

} // namespace
} // namespace tervane::test
