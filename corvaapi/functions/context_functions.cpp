#include "corvaapi/functions/guard.h"
#include "tvcore/core/log_writer.h"

#include <map>

using namespace tervane;
using namespace tervane::corvaapi;

namespace {

/// Stands for one call of corvaRun, so that corvaStop can end it even when the context's handle has been destroyed.
class Run {
public:
    Run(CorvaHandle handle, std::shared_ptr<CorvaContext> context)
    {
        const std::lock_guard lock(list().mutex);
        entry_ = list().contexts.emplace(handle, std::move(context));
    }

    ~Run()
    {
        const std::lock_guard lock(list().mutex);
        list().contexts.erase(entry_);
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    static std::shared_ptr<CorvaContext> findContext(CorvaHandle handle)
    {
        const std::lock_guard lock(list().mutex);
        const auto entry = list().contexts.find(handle);
        return entry == list().contexts.end() ? nullptr : entry->second.lock();
    }

private:
    using Contexts = std::multimap<CorvaHandle, std::weak_ptr<CorvaContext>>;

    struct List {
        std::mutex mutex;
        Contexts contexts;
    };

    // Never destroyed, since a host may leave its loop thread running when the process exits.
    static List& list()
    {
        static auto* const list = new List;
        return *list;
    }

    Contexts::iterator entry_;
};

} // namespace

CorvaResult corvaInitContext(CorvaHandle* outContext)
{
    return guarded(__func__, [&] {
        requireArgument(outContext);
        *outContext = HandleRegistry::insert<CorvaContext>(std::make_shared<CorvaContext>());
    });
}

CorvaResult corvaRun(CorvaHandle context)
{
    return withUnlocked<CorvaContext>(__func__, context, [&](CorvaContext& c) {
        const Run run(context, c.shared_from_this());
        c.run();
    });
}

CorvaResult corvaStop(CorvaHandle context)
{
    return guarded(__func__, [&] {
        const auto filed = HandleRegistry::lookup<CorvaContext>(context);
        requireFound(filed ? filed : Run::findContext(context))->stop();
    });
}

void corvaDestroyContext(CorvaHandle context)
{
    guarded(__func__, [&] {
        if (const auto erased = HandleRegistry::erase<CorvaContext>(context))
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
