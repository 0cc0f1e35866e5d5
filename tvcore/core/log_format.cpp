#include "tvcore/core/log.h"

#include <boost/format.hpp>

#include <climits>
#include <locale>

namespace tervane {

namespace {

struct Printable {
    const log::Argument& argument;

    friend std::ostream& operator<<(std::ostream& out, const Printable& printable)
    {
        printable.argument.print(out);
        return out;
    }
};

// The standard library fills this facet's cache on demand and without a lock, so two threads that format their first
// lines would race. Filled once, it is only read.
const std::locale& classicLocale()
{
    [[maybe_unused]] static const bool filled = [] {
        const auto& facet = std::use_facet<std::ctype<char>>(std::locale::classic());
        for (int c = 1; c <= UCHAR_MAX; ++c)
            facet.narrow(static_cast<char>(c), 0);
        return true;
    }();
    return std::locale::classic();
}

std::string formatText(const char* format, std::initializer_list<log::Argument> arguments)
{
    // The global locale is the host's, and may group digits or use a decimal comma.
    boost::format formatter(format, classicLocale());
    for (const log::Argument& argument : arguments)
        formatter % Printable{argument};
    return formatter.str();
}

} // namespace

void Logger::logFormatted(log::Level level, const char* format,
                          std::initializer_list<log::Argument> arguments) const noexcept
{
    try {
        log(level, formatText(format, arguments));
    } catch (...) {
        try {
            log(level, std::string(format) + " (log formatting error)");
        } catch (...) {
            // There is nowhere left to report to, and destructors and error paths rely on logging not to throw.
        }
    }
}

} // namespace tervane
