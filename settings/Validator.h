#pragma once

#include <QString>

// Checks of folders an administrator chooses for the server's own files.
class Validator
{
public:
    // True for the root folder and for paths inside the operating system's
    // folders (a plain prefix test on the cleaned path).
    static bool isSystemProtectedPath(const QString& path);
    // True when the folder may be used (or created below a writable folder);
    // otherwise `error` receives the reason and one ERROR line is logged.
    static bool validateUserPath(const QString& path, QString& error);
};
