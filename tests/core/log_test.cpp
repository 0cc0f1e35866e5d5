/*
 * Drives the logging macro and compares what comes out as text, either as lines held by a capture
 * object or as calls to a host callback. The fixture puts a manual clock in place of the default
 * time provider and starts a capture at Notice, so a test decides both the time and the level in
 * force. Levels, writers and the time provider are shared by the whole process, so the fixture's
 * destructor puts back what would disturb a later test.
 */
#include "tvcore/core/log.h"

#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tvcore/core/enum_names.h"
#include "tvcore/core/log_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <locale>
#include <thread>

namespace tervane {
namespace {

using Lines = std::vector<std::string>;
using log::Level;

const Logger logger = getLogger("test");

// The underlying types are byte-sized on purpose: a stream would print such values as characters,
// 65 as "A", while the log must show numbers.
enum class Named : std::int8_t { First = 1, Second = 2 };
enum class Unnamed : std::uint8_t { Value = 65 };

std::ostream& operator<<(std::ostream& out, Named value)
{
    // A value missing from the list, such as -7, comes out as its number.
    return printEnum(out, value, {{Named::First, "first"}, {Named::Second, "second"}});
}

struct Unprintable {};

std::ostream& operator<<(std::ostream&, Unprintable)
{
    throw std::runtime_error("no text");
}

/// Installs a function as a host's log callback for one tag. Writers stay for good, so each test takes its own tag.
void addHostCallback(std::string_view tag, std::function<void(int, const char*)>& function)
{
    // The lambda captures nothing, so it converts to a plain function pointer. The function object
    // travels through the user pointer.
    const auto callback = [](void* user, int level, const char* line) {
        (*static_cast<std::function<void(int, const char*)>*>(user))(level, line);
    };
    // Only the address of the function is handed over, so nothing may log under the tag once the
    // caller's object is gone.
    addLogWriter(tag, std::make_shared<log::CallbackWriter>(callback, &function));
}

class LogTest : public testing::Test {
protected:
    LogTest() { setDefaultTimeProvider(clock); }
    ~LogTest() override
    {
        // Runs while the capture still exists, since members are destroyed after the destructor's
        // body.
        setRootRepeatSuppression(false);
        setDefaultTimeProvider(std::make_shared<SystemTimeProvider>());
    }

    const std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::LogCapture capture{Level::Notice};
};

TEST_F(LogTest, TagFollowsTheRootUnlessItHasALevelOfItsOwn)
{
    const Logger other = getLogger("other");
    EXPECT_TRUE(logger.isEnabled(Level::Notice));
    EXPECT_FALSE(logger.isEnabled(Level::Info));

    setLogLevel("test", Level::Spam);
    // Inherit on the root has nothing to follow and silences it, even for Fatal. The tag "test"
    // still logs because its own level is looked at first.
    setRootLogLevel(Level::Inherit);
    CORVA_LOG(logger, Spam, "passes a silent root");
    CORVA_LOG(other, Fatal, "silenced");
    EXPECT_EQ(capture.lines(), Lines{"SPAM [test] passes a silent root"});

    // Takes away the tag's own level but leaves the root silent, so "test" now falls silent too.
    resetLogLevels();
    EXPECT_FALSE(logger.isEnabled(Level::Fatal));
    // Higher numbers let more through, so an unnamed 9 enables even Spam.
    setRootLogLevel(static_cast<Level>(9));
    EXPECT_TRUE(logger.isEnabled(Level::Spam));
}

TEST_F(LogTest, DisabledStatementEvaluatesNoArgument)
{
    int evaluated = 0;
    // The Debug pass is disabled and must leave the counter at 0. The Error pass then prints 1,
    // where an evaluated argument in the first pass would make it 2.
    for (const bool severe : {false, true})
        CORVA_LOG(logger, severe ? Error : Debug, "%d", ++evaluated);
    EXPECT_EQ(capture.lines(), Lines{"ERROR [test] 1"});
}

TEST_F(LogTest, ValuesPrintInTheirOwnForms)
{
    const char* const noText = nullptr;
    char buffer[16] = "buffer";
    const auto* const address = reinterpret_cast<const std::uint8_t*>(0xab0);

    // A null string prints as nothing, and the string_view ends after its three characters
    // although the literal goes on.
    CORVA_LOG(logger, Error, "[%s] %s %s %s%%", noText, buffer, std::string_view("cut here", 3), 'c');
    // The argument's type decides the form more than the conversion letter does: a byte pointer
    // under %d prints as an address, not as text or a decimal.
    CORVA_LOG(logger, Error, "%u %d %s %s %d", std::uint8_t{65}, std::int8_t{-3}, true, 1.5, address);
    // Hexadecimal keeps the argument's own width, so a 32-bit -2 gives eight digits, fffffffe, and
    // not sixteen.
    CORVA_LOG(logger, Error, "0x%x %08x %02X %u", std::int32_t{-2}, 0xbeefu, std::uint8_t{10}, ~std::uint64_t{0});
    CORVA_LOG(logger, Error, "%s %u %s %u", Named::Second, Named::First, static_cast<Named>(-7), Unnamed::Value);
    CORVA_LOG(logger, Error, "%s %s %s", Level::Fatal, Level::Inherit, static_cast<Level>(-3));
    EXPECT_EQ(capture.lines(), (Lines{
                                   "ERROR [test] [] buffer cut c%",
                                   "ERROR [test] 65 -3 1 1.5 0xab0",
                                   "ERROR [test] 0xfffffffe 0000beef 0A 18446744073709551615",
                                   "ERROR [test] second first -7 65",
                                   "ERROR [test] FATAL [0] [-3]",
                               }));
}

TEST_F(LogTest, HostLocaleDoesNotChangeNumbers)
{
    struct DecimalComma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale takes ownership of the facet, so the bare new needs no delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    CORVA_LOG(logger, Error, "%s", 0.5);
    // Restored before the check, so that a failing comparison cannot leave the comma in place for
    // later tests.
    std::locale::global(previous);
    EXPECT_EQ(capture.lines(), Lines{"ERROR [test] 0.5"});
}

TEST_F(LogTest, FailedFormattingLogsTheFormat)
{
    // Too few arguments, too many, and an argument whose output operator throws end alike: the raw
    // format is logged with a note, and no exception reaches the caller.
    CORVA_LOG(logger, Warning, "too few %s %s", 1);
    CORVA_LOG(logger, Warning, "too many", 1);
    CORVA_LOG(logger, Notice, "throws %s", Unprintable());
    EXPECT_EQ(capture.lines(), (Lines{
                                   "WARNING [test] too few %s %s (log formatting error)",
                                   "WARNING [test] too many (log formatting error)",
                                   "NOTICE [test] throws %s (log formatting error)",
                               }));
}

TEST_F(LogTest, EveryHostCallbackGetsTheLineInLocalTime)
{
    // putenv keeps the pointer instead of copying the text, so the array must be static. In this
    // POSIX notation -2 means two hours ahead of UTC.
    static char zone[] = "TZ=AAA-2";
    putenv(zone);
    tzset();
    // Two hours on, 23:04:05 on leap day becomes 01:04:05 on 1 March. The 67999 microseconds are
    // cut to .067, not rounded to .068.
    clock->setNow(Time::fromParts(2024, 2, 29, 23, 4, 5, 67'999));

    Lines calls;
    // Deduction gives std::function<void(int, const char*)>, exactly the type that addHostCallback
    // takes by reference.
    std::function first = [&](int level, const char* line) { calls.push_back(std::to_string(level) + " a " + line); };
    std::function second = [&](int level, const char* line) { calls.push_back(std::to_string(level) + " b " + line); };
    addHostCallback("host", first);
    // A writer without a callback sits between the two and must not keep the line from the second.
    addLogWriter("host", std::make_shared<log::CallbackWriter>(nullptr, nullptr));
    addHostCallback("host", second);

    CORVA_LOG(getLogger("host"), Warning, "hello");
    EXPECT_EQ(calls, (Lines{"3 a 2024-03-01 01:04:05.067 WARNING [host] hello\n",
                            "3 b 2024-03-01 01:04:05.067 WARNING [host] hello\n"}));
    // The root logger has no tag to print, and a nonzero id appears before the text.
    EXPECT_EQ(formatLogLine(clock->now(), Logger::rootLogger(), static_cast<Level>(9), 7, "text"),
              "2024-03-01 01:04:05.067 [9] id: 7 text\n");
}

TEST_F(LogTest, HostCallbackMayLogAndConfigureWithoutBeingReentered)
{
    int calls = 0;
    std::function callback = [&](int, const char*) {
        ++calls;
        // Logs under the callback's own tag. Without a guard this would recurse without end, or
        // block if a lock were held during the call.
        CORVA_LOG(getLogger("reentrant"), Error, "inner");
        addLogWriter("reentrant", std::make_shared<log::CallbackWriter>(nullptr, nullptr));
    };
    addHostCallback("reentrant", callback);

    CORVA_LOG(getLogger("reentrant"), Error, "outer");
    // The second statement shows that the guard is lifted again once the first call has returned.
    CORVA_LOG(getLogger("reentrant"), Error, "outer");
    EXPECT_EQ(calls, 2);
}

TEST_F(LogTest, ThreadsLogThroughOneCallbackWhileTheConfigurationChanges)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    int calls = 0; // unguarded, as the writer serialises the calls
    std::function callback = [&](int, const char*) { ++calls; };
    addHostCallback("threads", callback);

    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([] {
            for (int line = 0; line < kLines; ++line)
                CORVA_LOG(getLogger("threads"), Error, "line %d", line);
        });
    }
    for (int i = 0; i < 50; ++i) {
        // Error stays enabled under both settings, so no line may be lost and the total is 4 * 200
        // = 800.
        setLogLevel("threads", i % 2 ? Level::Debug : Level::Inherit);
        setLogLevel("new" + std::to_string(i), Level::Info);
        addLogWriter("threads", std::make_shared<log::CallbackWriter>(nullptr, nullptr));
    }
    // Destroying a jthread joins it, so the plain counter is read after the last call.
    threads.clear();
    EXPECT_EQ(calls, kThreads * kLines);
}

TEST_F(LogTest, RepeatsAreSummedUpAfterFiveSecondsOrAtANewText)
{
    setRootRepeatSuppression(true);
    // The repeats come at 5, 6 and 7 seconds. Exactly five seconds is not yet enough, so the first
    // summary counts two, and the new text brings out the remaining one before itself. The
    // summaries appear although Info is disabled here.
    for (const int seconds : {0, 5, 1, 1}) {
        clock->advance(Duration::seconds(seconds));
        CORVA_LOG(logger, Error, "same");
    }
    CORVA_LOG(logger, Error, "different");
    EXPECT_EQ(capture.lines(), (Lines{"ERROR [test] same", "INFO [] Previous message repeated 2 times.",
                                      "INFO [] Previous message repeated 1 times.", "ERROR [test] different"}));
}

} // namespace
} // namespace tervane
