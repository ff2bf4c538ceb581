#pragma once

#include <QString>
#include <QUrl>

namespace marlek {

// The user manual: one PDF per interface language, in the "Manual" folder beside the program.
namespace Manual {

// The folder that holds the manuals.
QString folder();

// The name of the manual file in English or in Chinese.
QString fileName(bool english);

// The manual of the current interface language in `folder`; empty when that file is missing. There
// is no fallback to the other language's manual.
QUrl urlIn(const QString& folder);

// The manual of the current interface language beside the program; empty when it is missing.
QUrl url();

} // namespace Manual

} // namespace marlek
