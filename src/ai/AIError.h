#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace marlek {

// What an AI engine throws when it cannot give suggestions; the controller shows the description in
// its notice and plans with the rules.
class AIError : public std::exception {
public:
    enum class Kind {
        unparseable, // the answer could not be turned into suggestions
        notReady,    // no model is available to answer
    };

    // `payload`: the local model's raw reply, or "empty" when the system model's answer held no
    // usable decision. It never appears in the description.
    static AIError unparseable(QString payload);
    static AIError notReady();

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }

    // The description in the interface language of the moment.
    QString errorDescription() const;
    // The case as a programmer reads it, the payload quoted and escaped: notReady, or
    // unparseable("{\"decisions\": …}"). The AI self-test prints it.
    QString debugDescription() const;

    // The description as it was when the error was made, in UTF-8.
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const AIError& other) const {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    AIError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

} // namespace marlek
