#include "tvcore/net/socket_constants.h"

#include "tvcore/net/socket_api.h"

namespace tervane {

constinit const int kFamilyIpv4 = AF_INET;
constinit const int kFamilyIpv6 = AF_INET6;

constinit const int kSocketTypeStream = SOCK_STREAM;
constinit const int kSocketTypeDatagram = SOCK_DGRAM;

constinit const int kProtocolTcp = IPPROTO_TCP;
constinit const int kProtocolUdp = IPPROTO_UDP;

constinit const int kOptionLevelSocket = SOL_SOCKET;
constinit const int kOptionReceiveBufferSize = SO_RCVBUF;

} // namespace tervane
