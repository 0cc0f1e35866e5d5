#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tervane {

class ZelConnection;

/// How a retriever obtains a connection, whatever carries it. Event-loop thread only.
class ZelConnectClient {
public:
    /// Is given the new connection, or null when the attempt failed.
    using ConnectCallback = std::function<void(std::shared_ptr<ZelConnection>)>;

    virtual ~ZelConnectClient() = default;

    /// Starts one attempt. The callback runs once, on a later turn of the loop, unless the client is destroyed first.
    /// It may call any operation of the client, or destroy it.
    virtual void connect(ConnectCallback callback) = 0;

    /// Names the target in log lines.
    virtual std::string getName() const = 0;

    /// Forgets what the previous attempt left behind. A retriever calls it before every connect.
    virtual void reset() = 0;

    /// Abandons an attempt, if this kind of client can. A retriever calls it whenever it gives up a connection, and
    /// after a failed attempt.
    virtual void cancel() = 0;
};

} // namespace tervane
