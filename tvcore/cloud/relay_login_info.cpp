/*
 * Turns the text reply to a relay login into a RelayLoginInfo, line by line. One bad line makes
 * the whole result null, so a caller never sees a half-read login. This is also why readLine() may
 * store a value before checking it.
 */
#include "tvcore/cloud/relay_login_info.h"

#include "tvcore/cloud/control_bytes.h"

namespace tervane {

namespace {

bool isOneWord(StringSection text)
{
    return !hasControlByte(text) && text.find(' ') == StringSection::npos;
}

bool readProtocol(StringSection value, std::string& protocol)
{
    for (const char* known : {"http", "https"}) {
        if (equalsIgnoreCase(value, known)) {
            // Stores the known spelling, so "HTTPS" is kept as "https".
            protocol = known;
            return true;
        }
    }
    return false;
}

bool readLine(StringSection line, RelayLoginInfo& info)
{
    StringSection key;
    StringSection value = line;
    if (!value.splitOnce(key, '=') || key.empty() || value.empty())
        return false;

    if (key == "$SSOTKP") {
        info.ssoToken = value;
        return isOneWord(value);
    }
    if (key == "$PROTOCOL")
        return readProtocol(value, info.protocol);
    // Other settings are skipped unchecked, as nothing of them is kept.
    if (key.starts_with('$'))
        return true;

    // "RELAY_SESSION=local" sets the flag and is still stored as a cookie below.
    if (key == "RELAY_SESSION")
        info.local = equalsIgnoreCase(value, "local");
    info.cookies.emplace_back(key, value);
    return !hasControlByte(line);
}

} // namespace

std::shared_ptr<RelayLoginInfo> RelayLoginInfo::parse(StringSection reply)
{
    StringSection line;
    reply.splitOnce(line, '\n');
    if (line.empty() || !isOneWord(line) || line.find('/') != StringSection::npos)
        return nullptr;

    auto info = std::make_shared<RelayLoginInfo>();
    info->host = line;
    for (reply.splitOnce(line, '\n'); !line.empty(); reply.splitOnce(line, '\n')) {
        if (!readLine(line, *info))
            return nullptr;
    }
    return info;
}

} // namespace tervane
