#pragma once

#include "core/RawValue.h"

#include <QString>

namespace marlek {

// What an application is for. The raw values are the kind names the AI prompt shows.
enum class AppKind {
    daw,
    audioTool,
    chat,
    social,
    media,
    game,
    browser,
    office,
    dev,
    design,
    cloudSync,
    aiAgent,
    network,
    utility,
    system,
    other,
};

template <>
struct EnumCases<AppKind> {
    static constexpr std::array<std::pair<AppKind, std::u16string_view>, 16> table{{
        {AppKind::daw, u"daw"},
        {AppKind::audioTool, u"audioTool"},
        {AppKind::chat, u"chat"},
        {AppKind::social, u"social"},
        {AppKind::media, u"media"},
        {AppKind::game, u"game"},
        {AppKind::browser, u"browser"},
        {AppKind::office, u"office"},
        {AppKind::dev, u"dev"},
        {AppKind::design, u"design"},
        {AppKind::cloudSync, u"cloudSync"},
        {AppKind::aiAgent, u"aiAgent"},
        {AppKind::network, u"network"},
        {AppKind::utility, u"utility"},
        {AppKind::system, u"system"},
        {AppKind::other, u"other"},
    }};
};

inline constexpr auto kAllAppKinds = allCases<AppKind>();

// The kind's name for the user, in the interface language ("DAW" in every language).
QString label(AppKind kind);

} // namespace marlek
