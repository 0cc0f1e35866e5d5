#pragma once

#include "corvaapi/handle_object.h"

namespace tervane::corvaapi {

/// Work that the host starts and is told about through one callback. Used under the loop's lock.
///
/// The function that starts it hands it to CorvaContext::fileOperation, and the registry owns it from then on.
class AsyncOperation : public HandleObject {
public:
    virtual ~AsyncOperation() = default;

    /// No operation overrides this: hosts count on the callback, in which they free their user pointer.
    virtual void cancel() {}

protected:
    using HandleObject::HandleObject;

    /// Every operation calls this just before its callback. It leaves the registry, and is destroyed on the loop's
    /// next turn. Does nothing for an operation that is part of another and so was never filed.
    void unfile();
};

} // namespace tervane::corvaapi
