/*
 * Maps Windows error numbers to Winsock ones and keeps Winsock started for the life of the
 * process. The two error tests know WSA numbers only, so a code from a completion port has to go
 * through toSocketError first.
 */
#include "tvcore/net/socket_api.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/net/socket_options.h"

namespace tervane {

namespace {

/// A failed start is not reported: it shows in the first socket call.
class WinsockSession {
public:
    WinsockSession()
    {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 0), &data) == 0;
    }

    ~WinsockSession()
    {
        // WSACleanup must balance a successful WSAStartup; after a failed one there is nothing to
        // undo.
        if (started_)
            WSACleanup();
    }

private:
    bool started_ = false;
};

} // namespace

constinit const int kErrorConnectionReset = WSAECONNRESET;
constinit const int kErrorConnectionRefused = WSAECONNREFUSED;
constinit const int kErrorConnectionAborted = WSAECONNABORTED;

void ensureSocketLibrary()
{
    // Built on the first call, once even if threads race for it, and destroyed at program exit.
    static const WinsockSession session;
}

// ERROR_PORT_UNREACHABLE, for instance, becomes WSAECONNREFUSED, which isRecoverableSocketError
// accepts. Codes without a case, Winsock's own among them, pass unchanged.
int toSocketError(int systemCode)
{
    // A completion port reports general Windows errors, of which Asio translates only a few.
    switch (systemCode) {
    case ERROR_CONNECTION_REFUSED:
    case ERROR_PORT_UNREACHABLE: return WSAECONNREFUSED;
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_PROTOCOL_UNREACHABLE: return WSAENETUNREACH;
    case ERROR_HOST_UNREACHABLE: return WSAEHOSTUNREACH;
    case ERROR_HOST_DOWN: return WSAEHOSTDOWN;
    case ERROR_CONNECTION_ABORTED: return WSAECONNABORTED;
    case ERROR_SEM_TIMEOUT: return WSAETIMEDOUT;
    default: return systemCode;
    }
}

bool isRecoverableSocketError(int code)
{
    return code == WSAENETUNREACH || code == WSAENETRESET || code == WSAECONNRESET || code == WSAECONNREFUSED ||
           code == WSAEHOSTDOWN || code == WSAEHOSTUNREACH;
}

bool isConnectionLostError(int code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED;
}

int allowFragmentation(AsyncSocket& socket)
{
    const DWORD dontFragment = 0;
    return socket.setSockOpt(IPPROTO_IP, IP_DONTFRAGMENT, &dontFragment, sizeof dontFragment);
}

} // namespace tervane
