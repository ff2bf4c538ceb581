#pragma once

#include "core/RawValue.h"

namespace marlek {

enum class Verdict { quit, keep };

// What decided a verdict.
enum class VerdictSource {
    safety,     // a system component on the never-quit list
    protected_, // on the user's protection list (raw value "protected")
    audio,      // recording or playing audio
    ai,         // an AI suggestion, or its absence for an app left to the AI
    rule,       // a built-in rule
    user,       // the user flipped the lamp
};

template <>
struct EnumCases<Verdict> {
    static constexpr std::array<std::pair<Verdict, std::u16string_view>, 2> table{{
        {Verdict::quit, u"quit"},
        {Verdict::keep, u"keep"},
    }};
};

template <>
struct EnumCases<VerdictSource> {
    static constexpr std::array<std::pair<VerdictSource, std::u16string_view>, 6> table{{
        {VerdictSource::safety, u"safety"},
        {VerdictSource::protected_, u"protected"},
        {VerdictSource::audio, u"audio"},
        {VerdictSource::ai, u"ai"},
        {VerdictSource::rule, u"rule"},
        {VerdictSource::user, u"user"},
    }};
};

} // namespace marlek
