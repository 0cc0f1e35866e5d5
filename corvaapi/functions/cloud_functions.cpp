#include "corvaapi/cloud/cloud_session.h"
#include "corvaapi/functions/guard.h"

using namespace tervane;
using namespace tervane::corvaapi;

CorvaResult corvaCreateCloudSession(CorvaHandle context, const char* serviceUrl, const char* stunServer,
                                    const void* /*reserved*/, const char* userName, const char* password,
                                    CorvaHandle* outSession)
{
    return withLocked<CorvaContext>(__func__, context, [&](CorvaContext& c) {
        requireArgument(serviceUrl && stunServer && userName && password && outSession);
        *outSession = HandleRegistry::insert<CloudSession>(std::make_shared<CloudSession>(
            c.shared_from_this(), serviceUrl, stunServer, Credentials{userName, password}));
    });
}

CorvaResult corvaDestroyCloudSession(CorvaHandle session)
{
    return destroyLocked<CloudSession>(__func__, session);
}

CorvaResult corvaStartConnectCloudDvr(CorvaHandle session, const char* tenantId, const char* deviceId,
                                      CorvaConnectCallback callback, void* user, CorvaHandle* outOp)
{
    return withLocked<CloudSession>(__func__, session, [&](CloudSession& s) {
        requireArgument(tenantId && deviceId && outOp);
        *outOp = s.context()->fileOperation(s.startConnectDvr(tenantId, deviceId, callback, user));
    });
}
