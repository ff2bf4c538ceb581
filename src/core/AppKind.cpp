/*
 * Maps each AppKind to its name for the user. Every name except "DAW" goes through L(); "DAW" is
 * fixed in every language.
 */
#include "core/AppKind.h"

#include "core/Lang.h"

namespace marlek {

QString label(AppKind kind) {
    switch (kind) {
    case AppKind::daw:
        return QStringLiteral("DAW");
    case AppKind::audioTool:
        return L("音訊工具");
    case AppKind::chat:
        return L("聊天");
    case AppKind::social:
        return L("社群");
    case AppKind::media:
        return L("影音");
    case AppKind::game:
        return L("遊戲");
    case AppKind::browser:
        return L("瀏覽器");
    case AppKind::office:
        return L("文書");
    case AppKind::dev:
        return L("開發");
    case AppKind::design:
        return L("設計");
    case AppKind::cloudSync:
        return L("雲端同步");
    case AppKind::aiAgent:
        return L("AI 助理");
    case AppKind::network:
        return L("網路連線");
    case AppKind::utility:
        return L("小工具");
    case AppKind::system:
        return L("系統");
    case AppKind::other:
        return L("其他");
    }
    // The switch names all sixteen kinds and returns from each, so this is reached only with a
    // value outside the enum. The empty return satisfies compilers that demand one.
    Q_UNREACHABLE();
    return {};
}

} // namespace marlek
