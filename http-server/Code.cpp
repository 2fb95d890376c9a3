/*
 * Turns status codes into the text of a response's status line and into their class. A static
 * table maps each known number to its reason text; getCodeText joins number and text, and both
 * getCodeClass overloads divide by 100, with the int one sending codes outside 100 to 599 to class
 * 1.
 */
#include "http-server/Code.h"

#include <QHash>

namespace Http {

namespace {
// Built once, on the first call, then shared; each text starts with a space so it can follow the
// number directly.
const QHash<int, QString>& codeTexts()
{
    static const QHash<int, QString> texts{
        {200, QStringLiteral(" OK")},
        {201, QStringLiteral(" Created")},
        {202, QStringLiteral(" Accepted")},
        {204, QStringLiteral(" No Content")},
        {206, QStringLiteral(" Partial Content")},
        {220, QStringLiteral(" Service Ready")},
        {304, QStringLiteral(" Not Modified")},
        {235, QStringLiteral(" Authentication Succeeded")},
        {250, QStringLiteral(" Requested MailAction Ok")},
        {334, QStringLiteral(" Challenge Server SMTP")},
        {354, QStringLiteral(" Start Mail Input")},
        {400, QStringLiteral(" Bad Request")},
        {401, QStringLiteral(" Unauthorized")},
        {402, QStringLiteral(" Payment Required")},
        {403, QStringLiteral(" Forbidden")},
        {404, QStringLiteral(" Not Found")},
        {405, QStringLiteral(" Method Not Allowed")},
        {406, QStringLiteral(" Not Acceptable")},
        {409, QStringLiteral(" Conflict")},
        {411, QStringLiteral(" Length Required")},
        {412, QStringLiteral(" Precondition Failed")},
        {413, QStringLiteral(" Payload Too Large")},
        {414, QStringLiteral(" URI Too Long")},
        {415, QStringLiteral(" Unsupported Media Type")},
        {416, QStringLiteral(" Range Not Satisfiable")},
        {429, QStringLiteral(" Too Many Requests")},
        {431, QStringLiteral(" Request Header Fields Too Large")},
        {500, QStringLiteral(" Internal Server Error")},
        {501, QStringLiteral(" Not Implemented")},
        {503, QStringLiteral(" Service Unavailable")},
        {505, QStringLiteral(" HTTP Version Not Supported")},
        {507, QStringLiteral(" Insufficient Storage")},
        {509, QStringLiteral(" Bandwidth Limit Exceeded")},
    };
    return texts;
}
} // namespace

// 404 gives "404" + " Not Found"; a code missing from the table gets an empty QString from
// value(), so 299 gives "299" alone.
QString getCodeText(Code code) { return QString::number(int(code)) + codeTexts().value(int(code)); }

// For example 99 or 600 give 1, and 503 gives 5.
int getCodeClass(int code) { return code < 100 || code >= 600 ? 1 : code / 100; }

// No range check: the named Code values lie from 200 to 509, so they give 2 to 5.
int getCodeClass(Code code) { return int(code) / 100; }

} // namespace Http
