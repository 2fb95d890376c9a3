#pragma once

#include <QString>

namespace Http {

// Status codes; the e-mail client shares the table for its SMTP reply codes.
enum Code {
    Ok = 200,
    Created = 201,
    Accepted = 202,
    NoContent = 204,
    PartialContent = 206,
    ServiceReady = 220,
    AuthenticationSucceeded = 235,
    RequestedMailActionOk = 250,
    NotModified = 304,
    ChallengeServerSmtp = 334,
    StartMailInput = 354,
    BadRequest = 400,
    Unauthorized = 401,
    PaymentRequired = 402,
    Forbidden = 403,
    NotFound = 404,
    MethodNotAllowed = 405,
    NotAcceptable = 406,
    Conflict = 409,
    LengthRequired = 411,
    PreconditionFailed = 412,
    PayloadTooLarge = 413,
    UriTooLong = 414,
    UnsupportedMediaType = 415,
    RangeNotSatisfiable = 416,
    TooManyRequests = 429,
    RequestHeaderFieldsTooLarge = 431,
    InternalServerError = 500,
    NotImplemented = 501,
    ServiceUnavailable = 503,
    HttpVersionNotSupported = 505,
    InsufficientStorage = 507,
    BandwidthLimitExceeded = 509,
};

// The number and its reason text ("404 Not Found"); the number alone for a
// code outside the table.
QString getCodeText(Code code);
// code / 100, or 1 for a code below 100 or from 600 up.
int getCodeClass(int code);
int getCodeClass(Code code);

} // namespace Http
