#pragma once

#include "ai/AIEngine.h"
#include "ai/GenPlan.h"

namespace marlek {

// The engine that asks the operating system's own language model, which answers in a generated
// structure rather than text. It keeps no state: every call opens a new session.
class AppleEngine : public AIEngine {
public:
    AppleEngine();

    QString label() const override { return m_label; }

    // Asks the system model (SystemLanguageModel::defaultModel()) once. Throws AIError::unparseable
    // with the payload "empty" when no decision survives the mapping, and the model's own errors
    // unchanged.
    QCoro::Task<QList<AISuggestion>> suggest(QList<AppSnapshot> apps, Scenario scenario, QString note,
                                             CancelToken token = CancelToken()) override;

    // The suggestions a generated plan makes for `apps` (in the order of the prompt's list): a
    // listed name wins over the number, numbers outside the list are dropped, the first decision
    // for an app wins, only "quit" itself quits, and a reason that merely repeats the action is
    // emptied.
    static QList<AISuggestion> suggestions(const GenPlan& plan, const QList<AppSnapshot>& apps);

    // The sampling the system model is asked for.
    static GenerationOptions generationOptions();

private:
    QString m_label;
};

} // namespace marlek
