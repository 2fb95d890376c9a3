#pragma once

namespace Email {

// The mail reply codes the client waits for. The HTTP framework sits above
// this area, so the few codes the dialogue needs live here.
enum ReplyCode {
    ServiceReady = 220,
    AuthSucceeded = 235,
    Ok = 250,
    AuthContinue = 334,
    StartMailInput = 354
};

// The reply's class: the code divided by 100 for 100 to 599, otherwise 1.
inline int replyCodeClass(int code)
{
    return (code >= 100 && code <= 599) ? code / 100 : 1;
}

} // namespace Email
