#include "corvaapi/dvr/dvr_address.h"

#include <algorithm>
#include <string_view>

namespace tervane::corvaapi {

namespace {

bool isPort(int port)
{
    return port >= 0 && port <= 65535;
}

bool isHostCharacter(unsigned char c)
{
    return c > ' ' && c != 0x7F && std::string_view("/?#@").find(static_cast<char>(c)) == std::string_view::npos;
}

} // namespace

bool DvrAddress::isValid() const
{
    return !host.empty() && std::ranges::all_of(host, isHostCharacter) && isPort(streamPort) && isPort(apiPort);
}

std::string DvrAddress::authority(int port) const
{
    return port == 0 ? host : host + ":" + std::to_string(port);
}

} // namespace tervane::corvaapi
