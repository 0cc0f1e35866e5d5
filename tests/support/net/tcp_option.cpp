#include "tests/support/net/tcp_option.h"

#include <boost/asio/ip/tcp.hpp>

namespace tervane::test {

bool sendsSmallWritesAtOnce(AsyncSocket& socket)
{
    // The option's number and size are the same in both families.
    const auto protocol = boost::asio::ip::tcp::v4();
    boost::asio::ip::tcp::no_delay option;
    const int length = socket.getSockOpt(option.level(protocol), option.name(protocol), option.data(protocol),
                                         static_cast<int>(option.size(protocol)));
    // Windows may give the value back in one byte.
    option.resize(protocol, static_cast<std::size_t>(length));
    return option.value();
}

} // namespace tervane::test
