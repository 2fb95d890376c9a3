#include "core/JsonText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray escapedByQt(const QString& text)
{
    const QByteArray written = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."]
    return written.mid(2, written.size() - 4);
}

} // namespace

// Every kind of character a stored text can hold is escaped as Qt's writer
// escapes it, so a list written here reads back as the same texts.
TEST(JsonTextTest, EscapesAsQtDoes)
{
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    const QString texts[] = {
        QString(),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
        QStringLiteral("DOE^JOHN \"JD\" \\ back/slash"),
        controls,
        QStringLiteral("del \x7f end"),
        QStringLiteral("Müller^Jürgen"),
        QString::fromUtf8("山田^太郎=やまだ^たろう"),
        QString::fromUtf8("emoji \xf0\x9f\x98\x80 pair"),
        QString(QChar(0xd83d)) + QStringLiteral(" lone high"),
        QStringLiteral("lone low ") + QChar(0xde00),
        QStringLiteral("high at the end ") + QChar(0xd83d),
        QString(QChar(0xde00)) + QChar(0xd83d),
        QString(QChar(0xffff)) + QChar(0x7ff) + QChar(0x800),
        // Longer than the writer's runs, escapes across their ends.
        QString(1001, QChar('"')) + QString(701, QChar(0x5c71)) + QString(333, QChar(0x1)) + QStringLiteral("end"),
    };
    for (const QString& text : texts) {
        QByteArray mine;
        JsonText::appendEscaped(mine, text);
        EXPECT_EQ(mine, escapedByQt(text)) << text.toStdString();
    }
}

// Nesting, empty containers and numbers are laid out byte for byte as
// QJsonDocument's indented form.
TEST(JsonTextTest, LaysOutAsQtsIndentedDocument)
{
    EXPECT_EQ(JsonText().take(), QByteArray());

    JsonText empty;
    empty.beginArray();
    empty.endArray();
    EXPECT_EQ(empty.take(), QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented));

    JsonText json;
    json.beginArray();
    json.beginObject();
    json.key(QStringLiteral("a"));
    json.value(QStringLiteral("x"));
    json.key(QStringLiteral("b"));
    json.beginArray();
    json.value(qint64(-3));
    json.beginObject();
    json.endObject();
    json.beginArray();
    json.endArray();
    json.value(qint64(2147483647));
    json.endArray();
    json.key(QStringLiteral("c"));
    json.beginObject();
    json.key(QStringLiteral("d"));
    json.value(qint64(0));
    json.endObject();
    json.endObject();
    json.beginObject();
    json.endObject();
    json.value(QStringLiteral("last"));
    json.endArray();
    const QJsonArray inner{-3, QJsonObject(), QJsonArray(), qint64(2147483647)};
    const QJsonArray document{QJsonObject{{"a", "x"}, {"b", inner}, {"c", QJsonObject{{"d", 0}}}}, QJsonObject(),
                              QStringLiteral("last")};
    EXPECT_EQ(json.take(), QJsonDocument(document).toJson(QJsonDocument::Indented));

    // The writer starts over after take.
    json.beginObject();
    json.key(QStringLiteral("k"));
    json.value(qint64(1));
    json.endObject();
    EXPECT_EQ(json.take(), QJsonDocument(QJsonObject{{"k", 1}}).toJson(QJsonDocument::Indented));
}
