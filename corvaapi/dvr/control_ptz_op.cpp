#include "corvaapi/dvr/control_ptz_op.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"

#include <charconv>
#include <iterator>

namespace tervane::corvaapi {

namespace {

/// As "%g" writes it, but whatever locale the host has chosen.
std::string formatNumber(double value)
{
    constexpr int kSignificantDigits = 6;
    char text[32];
    return {text, std::to_chars(text, std::end(text), value, std::chars_format::general, kSignificantDigits).ptr};
}

std::string ptzPath(const char* cameraId)
{
    return "cameras/" + cameraPathSegment(cameraId) + "/ptz/";
}

} // namespace

ControlPtzOp::ControlPtzOp(const std::shared_ptr<DvrConnection>& connection, CorvaOpCallback callback, void* user)
    : AsyncOperation(connection->context()), callback_(callback), user_(user),
      handler_(context()->reactor(), makeDelegate<&ControlPtzOp::complete>(this)), exchange_(connection)
{}

void ControlPtzOp::panTilt(const char* cameraId, double pan, double tilt)
{
    exchange_.start(ptzPath(cameraId) + "1?pan=" + formatNumber(pan) + "&tilt=" + formatNumber(tilt), handler_);
}

void ControlPtzOp::zoom(const char* cameraId, double zoom)
{
    exchange_.start(ptzPath(cameraId) + "2?zoom=" + formatNumber(zoom), handler_);
}

void ControlPtzOp::complete(CorvaResult result, bool accepted)
{
    unfile();
    if (callback_)
        callback_(user_, result == CORVA_OK && !accepted ? CORVA_ERR_NETWORK : result);
}

} // namespace tervane::corvaapi
