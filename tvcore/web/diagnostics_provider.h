#pragma once

#include "tvcore/core/json/json_builder.h"

namespace tervane {

/// An object that can describe its present state for trouble-shooting.
class DiagnosticsProvider {
public:
    virtual ~DiagnosticsProvider() = default;

    /// Adds members to the given JSON object.
    virtual void getDiagnostics(JsonBuilder json) const = 0;
};

} // namespace tervane
