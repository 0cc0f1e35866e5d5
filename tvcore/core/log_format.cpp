#include "tvcore/core/log.h"

#include <boost/format.hpp>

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

std::string formatText(const char* format, std::initializer_list<log::Argument> arguments)
{
    // The global locale is the host's, and may group digits or use a decimal comma.
    boost::format formatter(format, std::locale::classic());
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
