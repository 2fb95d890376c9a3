#pragma once

#include <QString>

// Reversible scrambling of the SMTP and AMQP passwords kept in SETTINGS.
// The key comes from QUARVINE_SCRAMBLE_KEY or the file named by
// QUARVINE_SCRAMBLE_KEY_FILE (base64 of the key bytes), and otherwise is the
// built-in default, so existing databases keep their passwords.
//
// The scrambled form is stored as text. PostgreSQL refuses NUL in text, so
// the stored form marks itself with a prefix and escapes the code units that
// scrambling turned into control characters; values without the prefix are
// read as the plain scrambled form of older rows.
QString cryptPasswordForSaveInDb(const QString& password);
QString decryptPasswordFromDB(const QString& stored);
int keyIndex(int position);

namespace Crypter {
// The raw position-wise XOR, its own inverse.
QString scramble(const QString& text);
} // namespace Crypter
