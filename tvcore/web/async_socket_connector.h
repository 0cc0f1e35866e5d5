#pragma once

#include "tvcore/core/delegate.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocket;

/// Opens one socket to a destination that it knows. Destroying it ends the attempt. Event-loop thread only.
class AsyncSocketConnector {
public:
    /// The socket is empty when the attempt failed. The callback may destroy the connector.
    using Callback = Delegate<void(std::shared_ptr<AsyncSocket>)>;

    virtual ~AsyncSocketConnector() = default;

    /// Call it once. The callback runs once, later.
    virtual void connect(Callback callback) = 0;
    /// A text for log lines.
    virtual std::string getDestination() const = 0;
};

} // namespace tervane
