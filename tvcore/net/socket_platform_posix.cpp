/*
 * Supplies the POSIX side of the socket error codes and of the options that differ by platform.
 * System codes are errno values already, so they need neither translation nor a library start.
 */
#include "tvcore/net/socket_api.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/net/socket_options.h"

#include <cerrno>

namespace tervane {

constinit const int kErrorConnectionReset = ECONNRESET;
constinit const int kErrorConnectionRefused = ECONNREFUSED;
constinit const int kErrorConnectionAborted = ECONNABORTED;

void ensureSocketLibrary() {}

int toSocketError(int systemCode)
{
    return systemCode;
}

bool isRecoverableSocketError(int code)
{
    return code == ENETUNREACH || code == ENETRESET || code == ECONNRESET || code == ECONNREFUSED ||
           code == EHOSTDOWN || code == EHOSTUNREACH;
}

// ECONNRESET passes this test and isRecoverableSocketError too, so one is not the opposite of the
// other.
bool isConnectionLostError(int code)
{
    return code == ECONNRESET || code == ECONNABORTED || code == EPIPE;
}

int allowFragmentation(AsyncSocket& socket)
{
    const int discovery = IP_PMTUDISC_DONT;
    return socket.setSockOpt(IPPROTO_IP, IP_MTU_DISCOVER, &discovery, sizeof discovery);
}

} // namespace tervane
