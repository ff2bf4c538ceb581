/*
 * Makes the two kinds of AI error and words them: a translated description for users, and a
 * quoted, escaped debug form that alone shows the payload.
 */
#include "ai/AIError.h"

#include "core/Lang.h"
#include "core/Quoted.h"

namespace marlek {

AIError::AIError(Kind kind, QString payload)
    : m_kind(kind)
    , m_payload(std::move(payload)) {
    // Fixed at construction, so what() keeps the language of that moment even after the interface
    // language changes.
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
    return QStringLiteral("unparseable(") + quotedLiteral(m_payload) + u')';
}

} // namespace marlek
