#include "corvaapi/dvr/get_system_time_op.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"

namespace tervane::corvaapi {

GetSystemTimeOp::GetSystemTimeOp(const std::shared_ptr<DvrConnection>& connection, CorvaSystemTimeCallback callback,
                                 void* user)
    : AsyncOperation(connection->context()), callback_(callback), user_(user),
      handler_(context()->reactor(), makeDelegate<&GetSystemTimeOp::complete>(this)), exchange_(connection)
{}

void GetSystemTimeOp::start()
{
    exchange_.start("system/time", handler_);
}

void GetSystemTimeOp::complete(CorvaResult result, CorvaTime time)
{
    unfile();
    if (callback_)
        callback_(user_, result, time);
}

} // namespace tervane::corvaapi
