#pragma once

struct ssl_ctx_st;

namespace tervane {

/// Makes the context trust the platform's root certificates. False if they cannot be had.
bool addSystemRoots(ssl_ctx_st* context);

} // namespace tervane
