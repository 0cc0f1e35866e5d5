#pragma once

#include <iosfwd>

namespace tervane {

/// An entry of OpenSSL's error queue, as a log argument.
struct SslError {
    unsigned long code = 0;
};

/// Gives the oldest queued error and empties the queue, which this thread shares with every other user of OpenSSL.
SslError takeSslError();

/// Prints "library::reason", or "[No error]".
std::ostream& operator<<(std::ostream& out, SslError error);

/// Whether a result of SSL_get_error only means that the call has to be repeated after more I/O.
bool isSslRetry(int errorClass);

} // namespace tervane
