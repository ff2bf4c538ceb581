/*
 * Turns text into a double-quoted literal in one pass, choosing each escape from the character's
 * code unit.
 */
#include "core/Quoted.h"

namespace marlek {

QString quotedLiteral(const QString& text) {
    QString quoted;
    // Room for the text and its two quotes; escapes only make the string grow past it.
    quoted.reserve(text.size() + 2);
    quoted += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            quoted += QStringLiteral("\\\"");
            break;
        case u'\\':
            quoted += QStringLiteral("\\\\");
            break;
        case u'\n':
            quoted += QStringLiteral("\\n");
            break;
        case u'\r':
            quoted += QStringLiteral("\\r");
            break;
        case u'\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            // Other control characters would be invisible or break the line.
            if (c.category() == QChar::Other_Control)
                quoted += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

} // namespace marlek
