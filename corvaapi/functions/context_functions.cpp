#include "corvaapi/functions/guard.h"
#include "tvcore/core/log_writer.h"

using namespace tervane;
using namespace tervane::corvaapi;

CorvaResult corvaInitContext(CorvaHandle* outContext)
{
    return guarded(__func__, [&] {
        requireArgument(outContext);
        *outContext = HandleRegistry::insert<CorvaContext>(std::make_shared<CorvaContext>());
    });
}

CorvaResult corvaRun(CorvaHandle context)
{
    return guarded(__func__, [&] { requireFound(CorvaContext::enterRun(context))->run(); });
}

CorvaResult corvaStop(CorvaHandle context)
{
    return guarded(__func__, [&] {
        auto found = HandleRegistry::lookup<CorvaContext>(context);
        if (!found) {
            found = requireFound(HandleRegistry::lookupRemembered<CorvaContext>(context));
            if (!found->isRunning())
                return CORVA_ERR_INVALID_HANDLE;
        }
        found->stop();
        return CORVA_OK;
    });
}

void corvaDestroyContext(CorvaHandle context)
{
    guarded(__func__, [&] {
        if (const auto erased = HandleRegistry::eraseAndRemember<CorvaContext>(context))
            erased->onHandleDestroyed();
    });
}

CorvaResult corvaSetLogLevel(const char* tag, int level)
{
    return guarded(__func__, [&] {
        if (!tag || *tag == '\0')
            setRootLogLevel(static_cast<log::Level>(level));
        else
            setLogLevel(tag, static_cast<log::Level>(level));
    });
}

CorvaResult corvaSetLogCallback(CorvaLogCallback callback, void* user)
{
    return guarded(__func__, [&] {
        setRootRepeatSuppression(false);
        addRootLogWriter(std::make_shared<log::CallbackWriter>(callback, user));
    });
}
