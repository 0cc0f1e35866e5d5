#pragma once

// The socket library's numbers differ between platforms. These carry the platform's own values, so that code which
// only passes them on needs neither the platform's headers nor a literal.

namespace tervane {

extern const int kFamilyIpv4;
extern const int kFamilyIpv6;
/// An address that is nothing but a port, as the SCTP ports of a peer-to-peer link are.
inline constexpr int kFamilyPortOnly = 255;

extern const int kSocketTypeStream;
extern const int kSocketTypeDatagram;

inline constexpr int kProtocolDefault = 0;
extern const int kProtocolTcp;
extern const int kProtocolUdp;

extern const int kOptionLevelSocket;
extern const int kOptionReceiveBufferSize;

/// What a plain stream socket reports together with the end of the stream. The number is not reserved on every
/// platform, so test the end-of-stream flag and not this value.
inline constexpr int kErrorEndOfStream = 2;
extern const int kErrorConnectionReset;
extern const int kErrorConnectionRefused;
extern const int kErrorConnectionAborted;

} // namespace tervane
