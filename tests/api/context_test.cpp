#include "corvaapi/corva_context.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <string>

namespace tervane::corvaapi {
namespace {

struct Connect {
    static void onConnected(void* user, CorvaResult result, CorvaHandle)
    {
        auto& connect = *static_cast<Connect*>(user);
        ++connect.calls;
        connect.result = result;
        corvaStop(connect.context);
    }

    CorvaHandle context = 0;
    int calls = 0;
    CorvaResult result = CORVA_OK;
};

class RunSeam {
public:
    explicit RunSeam(void (*seam)(CorvaContext&)) { CorvaContext::beforeLoopStarts = seam; }
    ~RunSeam() { CorvaContext::beforeLoopStarts = nullptr; }
};

CorvaHandle destroyedOnEntry = 0;

// A destroy that comes while corvaRun is on its way into the loop is one that comes while the loop runs.
TEST(Context, DestroyedWhileTheLoopStartsRunsOnUntilStopped)
{
    Connect connect;
    ASSERT_EQ(corvaInitContext(&connect.context), CORVA_OK);
    CorvaHandle operation = 0;
    // Nothing listens there, so the connect fails soon, but only once the loop has run.
    const std::string port = std::to_string(test::freePort());
    ASSERT_EQ(corvaStartConnectDvr(connect.context, "127.0.0.1", "user", "password", 1, std::stoi(port),
                                   &Connect::onConnected, &connect, &operation),
              CORVA_OK);

    destroyedOnEntry = connect.context;
    const RunSeam seam([](CorvaContext&) { corvaDestroyContext(destroyedOnEntry); });
    EXPECT_EQ(corvaRun(connect.context), CORVA_OK);
    EXPECT_EQ(connect.calls, 1);
    EXPECT_EQ(connect.result, CORVA_ERR_CONNECT_FAILED);
    EXPECT_EQ(corvaStop(connect.context), CORVA_ERR_INVALID_HANDLE);
}

} // namespace
} // namespace tervane::corvaapi
