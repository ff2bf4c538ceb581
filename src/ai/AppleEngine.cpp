#include "ai/AppleEngine.h"

#include "ai/AIError.h"
#include "core/AIPrompt.h"
#include "core/Lang.h"

#include <QDateTime>
#include <QSet>

namespace marlek {

AppleEngine::AppleEngine()
    : m_label(L("Apple Intelligence（內建）")) {}

GenerationOptions AppleEngine::generationOptions() {
    // A low temperature keeps the decisions steady from press to press; sampling and length are
    // left to the model.
    return GenerationOptions{
        .sampling = std::nullopt, .temperature = 0.1, .maximumResponseTokens = std::nullopt};
}

QList<AISuggestion> AppleEngine::suggestions(const GenPlan& plan, const QList<AppSnapshot>& apps) {
    QSet<qint32> used;
    QList<AISuggestion> result;
    for (const GenDecision& decision : plan.decisions) {
        if (decision.n < 1 || decision.n > apps.size())
            continue;
        // A listed name is more reliable than the number: the model may count wrongly.
        const QString wanted = decision.app.toLower();
        const AppSnapshot* target = &apps[decision.n - 1];
        for (const AppSnapshot& app : apps) {
            if (app.name.toLower() == wanted) {
                target = &app;
                break;
            }
        }
        if (used.contains(target->pid))
            continue;
        used.insert(target->pid);

        const QString lowerReason = decision.reason.toLower();
        const bool bareAction = lowerReason == u"quit" || lowerReason == u"keep";
        const Verdict verdict = decision.action == u"quit" ? Verdict::quit : Verdict::keep;
        result.append(AISuggestion{target->bundleID, verdict, bareAction ? QString() : decision.reason});
    }
    return result;
}

QCoro::Task<QList<AISuggestion>> AppleEngine::suggest(QList<AppSnapshot> apps, Scenario scenario,
                                                      QString note, CancelToken token) {
    const std::unique_ptr<LanguageModelSession> session =
        SystemLanguageModel::defaultModel().makeSession(AIPrompt::systemStructured());
    const QString prompt = AIPrompt::user(apps, scenario, note, QDateTime::currentDateTimeUtc());
    const GeneratedContent content =
        co_await session->respond(prompt, GenPlan::generationSchema(), true, generationOptions());
    // A caller whose time ran out has moved on; what arrives late is not used.
    token.throwIfCancelled();
    const QList<AISuggestion> mapped = suggestions(GenPlan::fromGeneratedContent(content), apps);
    if (mapped.isEmpty())
        throw AIError::unparseable(QStringLiteral("empty"));
    co_return mapped;
}

} // namespace marlek
