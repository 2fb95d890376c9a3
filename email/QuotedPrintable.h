#pragma once

#include <QString>

// Quoted-printable escaping of text whose characters each stand for one byte.
namespace QuotedPrintable {
QString encode(const QString& text);
QString decode(const QString& text);
} // namespace QuotedPrintable
