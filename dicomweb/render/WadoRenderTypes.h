#pragma once

#include <QtGlobal>

namespace Wado {

// Annotation groups drawn on rendered images. Only the exact values draw:
// both flags together draw nothing.
enum Annotation : quint8 { None = 0, Patient = 1, Technique = 2 };

} // namespace Wado
