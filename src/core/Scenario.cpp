/*
 * Gives each scenario its user-facing title and subtitle, its symbol name and its English AI goal,
 * each by a switch over all five cases; usesAI is a single comparison.
 */
#include "core/Scenario.h"

#include "core/Lang.h"

namespace marlek {

QString title(Scenario scenario) {
    switch (scenario) {
    case Scenario::everything:
        return L("收工・全部關");
    case Scenario::focus:
        return L("專心模式");
    case Scenario::session:
        return L("錄音／混音前");
    case Scenario::memory:
        return L("釋放記憶體");
    case Scenario::custom:
        return L("自己說");
    }
    // Only a value outside the five enumerators, such as one cast from the integer 7, gets here;
    // it is declared impossible, and the empty return never runs for a valid scenario.
    Q_UNREACHABLE();
    return {};
}

QString subtitle(Scenario scenario) {
    switch (scenario) {
    case Scenario::everything:
        return L("保護清單以外通通安全關閉");
    case Scenario::focus:
        return L("關掉聊天、社群、影音、遊戲");
    case Scenario::session:
        return L("只留 DAW 與音訊工具，其他都關");
    case Scenario::memory:
        return L("關掉吃記憶體又很久沒用的");
    case Scenario::custom:
        return L("用一句話描述，AI 幫你挑");
    }
    Q_UNREACHABLE();
    return {};
}

// Plain literals, never handed to L, so a symbol does not change with the language.
QString symbol(Scenario scenario) {
    switch (scenario) {
    case Scenario::everything:
        return QStringLiteral("moon.zzz.fill");
    case Scenario::focus:
        return QStringLiteral("scope");
    case Scenario::session:
        return QStringLiteral("waveform");
    case Scenario::memory:
        return QStringLiteral("memorychip");
    case Scenario::custom:
        return QStringLiteral("text.bubble.fill");
    }
    Q_UNREACHABLE();
    return {};
}

// Literals kept out of L so the goal reaches the AI in English whatever the interface language;
// the memory goal's 10-minute limit lives only in this text.
QString instruction(Scenario scenario) {
    switch (scenario) {
    case Scenario::everything:
        return QStringLiteral("Quit every app.");
    case Scenario::focus:
        return QStringLiteral(
            "The user wants to focus on work. Quit distractions: chat/messaging, social media, "
            "video/streaming, games, shopping, news. Keep work tools (editors, DAWs, design, developer "
            "tools, documents, terminals, AI assistants like Claude/ChatGPT/Gemini, VPN and network tools).");
    case Scenario::session:
        return QStringLiteral(
            "The user is about to record or mix audio and needs maximum CPU and a quiet machine. Keep "
            "only DAWs, audio plug-in hosts, audio utilities, metering and audio-device control apps. Also "
            "keep VPN/remote-access network tools. Quit everything else, including browsers, chat, games, "
            "cloud sync and office apps.");
    case Scenario::memory:
        return QStringLiteral(
            "The user wants to free memory. Quit apps that use a lot of memory and have not "
            "been used recently. Keep the frontmost app and apps used in the last 10 minutes.");
    case Scenario::custom:
        return QStringLiteral("Follow the user's note exactly.");
    }
    Q_UNREACHABLE();
    return {};
}

// Only everything answers false; every other scenario, custom included, may ask the AI.
bool usesAI(Scenario scenario) {
    return scenario != Scenario::everything;
}

} // namespace marlek
