#pragma once

// How failed expectations show Qt's text types and our records: every source of a program that
// links the test support is compiled with this header included first (tests/support/CMakeLists.txt),
// so that each program prints a type one way, and a failure reads "Sample" instead of bytes.
#include <QByteArray>
#include <QString>
#include <ostream>

void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QByteArray& bytes, std::ostream* out);

namespace marlek {
struct AISuggestion;
void PrintTo(const AISuggestion& suggestion, std::ostream* out);
} // namespace marlek
