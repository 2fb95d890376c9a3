#pragma once

#include <QString>

// Checks of folders an administrator chooses for the server's own files.
class Validator
{
public:
    // True for the root folder and for the operating system's folders and
    // paths inside them, compared by whole components of the cleaned path.
    static bool isSystemProtectedPath(const QString& path);
    // True when the folder may be used (or created below a writable folder);
    // otherwise `error` receives the reason and one ERROR line is logged.
    static bool validateUserPath(const QString& path, QString& error);
};
