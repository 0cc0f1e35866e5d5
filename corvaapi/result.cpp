#include "corvaapi/result.h"

#include "tvcore/core/log.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/web_client_error.h"

#include <new>
#include <typeinfo>

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("corvaapi");

} // namespace

CorvaResult mapExceptionToResult(const std::exception& exception, const char* functionName) noexcept
{
    if (dynamic_cast<const std::bad_alloc*>(&exception))
        return CORVA_ERR_OUT_OF_MEMORY;
    if (const auto* coded = dynamic_cast<const CorvaException*>(&exception))
        return coded->code();
    CORVA_LOG(logger, Error, "%s: Exception of type %s thrown: %s", functionName, typeid(exception).name(),
              exception.what());
    return CORVA_ERR_UNEXPECTED;
}

CorvaResult httpStatusToResult(std::uint32_t status)
{
    return status == HttpStatus::Unauthorized ? CORVA_ERR_NOT_AUTHORIZED : CORVA_ERR_HTTP_STATUS;
}

CorvaResult webErrorToResult(WebClientError error)
{
    switch (error) {
    case WebClientError::BadHostName: return CORVA_ERR_BAD_HOST_NAME;
    case WebClientError::ConnectFailed: return CORVA_ERR_CONNECT_FAILED;
    case WebClientError::BadFormat: return CORVA_ERR_HTTP_STATUS;
    case WebClientError::OutOfMemory: return CORVA_ERR_OUT_OF_MEMORY;
    case WebClientError::ResponseTimeout: return CORVA_ERR_TIMEOUT;
    default: return CORVA_ERR_NETWORK;
    }
}

} // namespace tervane::corvaapi
