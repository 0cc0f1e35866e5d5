/*
 * Checks the listing of local addresses against what the system's ip program prints, and the
 * choice of a primary address against a fixed list fed in through an overridden listAddresses. The
 * first test needs Python and the ip tool; the second needs neither, because primaryAddress draws
 * on the virtual listing.
 */
#include "tvcore/net/local_network_info.h"

#include "tests/net/net_fixture.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace tervane::test {
namespace {

constexpr const char* kListWithIp = R"(
import json, subprocess
for link in json.loads(subprocess.check_output(["ip", "-j", "addr"])):
    up, loopback = link["operstate"] in ("UP", "UNKNOWN"), "LOOPBACK" in link["flags"]
    for address in link["addr_info"]:
        print(f"{address['local']}/{address['prefixlen']} {up:d} {loopback:d}")
)";

TEST(LocalNetworkInfo, ListAgreesWithTheIpProgram)
{
    std::multiset<std::string> expected;
    std::istringstream output(runTool({kPython, "-c", kListWithIp}));
    for (std::string line; std::getline(output, line);)
        expected.insert(line);

    const auto info = createLocalNetworkInfo();
    // The one invalid entry must survive the call, which shows that listAddresses appends and does
    // not replace.
    std::vector<LocalInterfaceAddress> entries(1);
    info->listAddresses(entries);
    ASSERT_FALSE(entries[0].address.isValid());
    entries.erase(entries.begin());

    std::multiset<std::string> listed;
    for (const LocalInterfaceAddress& entry : entries) {
        EXPECT_NE(entry.name, "");
        EXPECT_EQ(entry.address.port(), 0);
        std::ostringstream line;
        line << entry.address.hostText() << '/' << entry.prefixLength << ' ' << entry.up << ' ' << entry.loopback;
        listed.insert(line.str());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(std::ranges::is_partitioned(entries, [](const auto& entry) { return entry.address.isIpv4(); }));
}

TEST(LocalNetworkInfo, PrimaryAddressIsTheFirstOfItsFamilyOffLoopback)
{
    struct FixedList : LocalNetworkInfo {
        void listAddresses(std::vector<LocalInterfaceAddress>& out) override
        {
            out = {{"lo", loopback(0), 8, true, true},
                   {"first", {kFamilyIpv4, "10.0.0.1", 0}, 24, false, false},
                   {"second", {kFamilyIpv4, "10.0.1.1", 0}, 24, true, false},
                   {"lo", loopback(0, kFamilyIpv6), 128, true, true}};
        }
    } info;
    // "first" is down and "second" is up, so position in the list decides and the up flag does
    // not.
    EXPECT_EQ(info.primaryAddress(kFamilyIpv4).name, "first");
    EXPECT_FALSE(info.primaryAddress(kFamilyIpv6).address.isValid());
}

} // namespace
} // namespace tervane::test
