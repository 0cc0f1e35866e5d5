#pragma once

#include "corvaapi/dvr/async_operation.h"
#include "corvaapi/dvr/dvr_address.h"
#include "tvcore/core/liveness_token.h"

#include <memory>

namespace tervane::corvaapi {

class DvrConnection;
class UpdateDvrInfoOp;

/// How every connect ends, whichever way leads to the recorder: its cameras and time zone are fetched, and only then
/// does the host get a handle for it.
class ConnectOp : public AsyncOperation {
protected:
    /// The callback may be null.
    ConnectOp(std::shared_ptr<CorvaContext> context, CorvaConnectCallback callback, void* user);

    // A subclass calls one of these two, once. The host is told on a later turn of the loop.
    void finishWith(std::shared_ptr<DvrConnection> connection);
    void fail(CorvaResult result) { onDvrInfoUpdated(result); }

private:
    void onDvrInfoUpdated(CorvaResult result);
    void complete(CorvaResult result);

    const CorvaConnectCallback callback_;
    void* const user_;
    std::shared_ptr<DvrConnection> connection_;
    std::shared_ptr<UpdateDvrInfoOp> refresh_;
    LivenessToken token_;
};

/// Connects to a recorder by its own address.
class ConnectDvrOp final : public ConnectOp {
public:
    ConnectDvrOp(std::shared_ptr<CorvaContext> context, CorvaConnectCallback callback, void* user)
        : ConnectOp(std::move(context), callback, user)
    {}

    void start(const DvrAddress& address);
};

} // namespace tervane::corvaapi
