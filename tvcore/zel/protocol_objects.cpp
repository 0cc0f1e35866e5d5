/*
 * Prints a result code as its name by handing printEnum a table of values and names. The table is
 * written out by hand, so a new ResultCode enumerator needs its own entry.
 */
#include "tvcore/zel/protocol_objects.h"

#include "tvcore/core/enum_names.h"

namespace tervane::zel {

std::ostream& operator<<(std::ostream& out, ResultCode code)
{
    using enum ResultCode;
    return printEnum(out, code,
                     {{Ok, "Ok"},
                      {UnknownError, "UnknownError"},
                      {UnknownCommand, "UnknownCommand"},
                      {NotFound, "NotFound"},
                      {BadRequest, "BadRequest"},
                      {NotAuthorized, "NotAuthorized"},
                      {InvalidState, "InvalidState"},
                      {MaxStreams, "MaxStreams"}});
}

} // namespace tervane::zel
