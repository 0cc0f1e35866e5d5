#pragma once

#include "corvaapi/include/corvaapi.h"

#include <memory>
#include <utility>

namespace tervane::corvaapi {

class CorvaContext;

/// Base of everything that is made from a context and that the host knows by a handle. It keeps its context alive, and
/// as a base it lets go of it last.
class HandleObject {
public:
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    const std::shared_ptr<CorvaContext>& context() const { return context_; }

    /// 0 until the registry has filed the object.
    CorvaHandle handle() const { return handle_; }

protected:
    explicit HandleObject(std::shared_ptr<CorvaContext> context) : context_(std::move(context)) {}
    ~HandleObject() = default;

private:
    friend class HandleRegistry;

    const std::shared_ptr<CorvaContext> context_;
    CorvaHandle handle_ = 0;
};

} // namespace tervane::corvaapi
