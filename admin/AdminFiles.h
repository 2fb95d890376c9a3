#pragma once

#include <QByteArray>
#include <QString>

// File work of the administration routes. Every file a request or a setting
// names is resolved here and must lie under its root folder: links and ".."
// steps are followed before the check, and nothing outside is touched.
namespace AdminFiles {

// The canonical form of `path` when it lies under the canonical `root` (the
// root itself excluded); empty otherwise. A path that does not exist yet is
// judged by its canonical parent folder.
QString resolveUnder(const QString& path, const QString& root);

// True for a bare file name: not empty, not "." or "..", no "/", "\\" or NUL.
bool isPlainFileName(const QString& name);

// Replaces the file with `content` as one whole: the bytes go to a new file
// in the same folder, which is renamed over the old one, so a reader or a
// second writer never sees a mix. Before that the old file is copied to
// "<path>.bak" unless such a backup exists. `error` says why on false.
bool replaceFile(const QString& path, const QByteArray& content, QString& error);

} // namespace AdminFiles
