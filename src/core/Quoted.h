#pragma once

#include <QString>

namespace marlek {

// `text` as a double-quoted string literal, the plain form the self-tests print for a payload or
// a message: quotes and backslashes escaped with a backslash, line feed, carriage return and tab
// as \n, \r and \t, every other control character as \u{hex}, everything else as it is.
QString quotedLiteral(const QString& text);

} // namespace marlek
