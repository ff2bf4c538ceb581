#include "ai/AIError.h"

#include "core/Lang.h"

namespace marlek {

AIError::AIError(Kind kind, QString payload)
    : m_kind(kind)
    , m_payload(std::move(payload)) {
    m_what = errorDescription().toUtf8();
}

AIError AIError::unparseable(QString payload) {
    return AIError(Kind::unparseable, std::move(payload));
}

AIError AIError::notReady() {
    return AIError(Kind::notReady, {});
}

QString AIError::errorDescription() const {
    switch (m_kind) {
    case Kind::unparseable:
        return L("AI 的回答看不懂，這次改用內建規則");
    case Kind::notReady:
        return L("AI 模型還沒準備好");
    }
    Q_UNREACHABLE();
    return {};
}

QString AIError::debugDescription() const {
    switch (m_kind) {
    case Kind::notReady:
        return QStringLiteral("notReady");
    case Kind::unparseable:
        break;
    }
    QString quoted;
    quoted.reserve(m_payload.size() + 2);
    for (const QChar c : m_payload) {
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
    return QStringLiteral("unparseable(\"") + quoted + QStringLiteral("\")");
}

} // namespace marlek
