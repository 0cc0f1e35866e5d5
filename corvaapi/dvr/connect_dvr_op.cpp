#include "corvaapi/dvr/connect_dvr_op.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/direct_dvr_connection.h"
#include "corvaapi/dvr/update_dvr_info_op.h"
#include "corvaapi/handle_registry.h"

namespace tervane::corvaapi {

ConnectOp::ConnectOp(std::shared_ptr<CorvaContext> context, CorvaConnectCallback callback, void* user)
    : AsyncOperation(std::move(context)), callback_(callback), user_(user)
{}

void ConnectOp::finishWith(std::shared_ptr<DvrConnection> connection)
{
    connection_ = std::move(connection);
    refresh_ = std::make_shared<UpdateDvrInfoOp>(connection_);
    refresh_->start(makeDelegate<&ConnectOp::onDvrInfoUpdated>(this));
}

void ConnectOp::onDvrInfoUpdated(CorvaResult result)
{
    context()->reactor()->post(token_, [this, result] { complete(result); });
}

void ConnectOp::complete(CorvaResult result)
{
    unfile();
    // Filed in the same turn in which the host is told: a stop in between would leave a handle that nobody knows.
    // Without a callback nobody ever learns it, and a filed connection would keep its context alive for good.
    const CorvaHandle dvr = result == CORVA_OK && callback_ ? HandleRegistry::insert<DvrConnection>(connection_) : 0;
    if (callback_)
        callback_(user_, result, dvr);
}

void ConnectDvrOp::start(const DvrAddress& address)
{
    finishWith(std::make_shared<DirectDvrConnection>(context(), address));
}

} // namespace tervane::corvaapi
