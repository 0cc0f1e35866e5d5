#pragma once

#include "corvaapi/handle_object.h"

#include <memory>

namespace tervane {

class D3dRenderPane;

namespace corvaapi {

class CorvaRenderSurface;
class CorvaStream;

/// A rectangle on a surface that shows one stream's video. It is made and moved without the loop's lock, and so may
/// also be destroyed without it: detach it first.
class CorvaRenderPane final : public HandleObject {
public:
    CorvaRenderPane(std::shared_ptr<CorvaRenderSurface> surface, const CorvaRect& rect);
    /// Takes the pane off its surface.
    ~CorvaRenderPane();

    void move(const CorvaRect& rect);

    // These three want the loop's lock.
    void attach(std::shared_ptr<CorvaStream> stream);
    void detach();
    /// The stream that was attached last, even if another display has taken its video since; 0 when there is none.
    CorvaHandle streamHandle() const;

private:
    const std::shared_ptr<CorvaRenderSurface> surface_;
    const std::shared_ptr<D3dRenderPane> pane_;
    std::shared_ptr<CorvaStream> stream_;
};

} // namespace corvaapi
} // namespace tervane
