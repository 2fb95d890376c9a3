#pragma once

#include <QChar>

// Orientation letters of an image: the patient sides its row, column and
// normal directions point to. Shared by the WADO and the administration
// overlays.
class AnnotationDrawer
{
public:
    struct OrientationLetters
    {
        QChar right;
        QChar left;
        QChar bottom;
        QChar top;
        QChar normalFrom;
        QChar normalTo;
    };
};
