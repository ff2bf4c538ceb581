#pragma once

#include <QString>
#include <QUrl>

namespace marlek {

// The user manual: one PDF per interface language, in the "Manual" folder beside the program as
// the build leaves it, or in share/doc/marlek-vesk of the prefix it is installed into.
namespace Manual {

// The folder that holds the manuals of the program in `programFolder`: its "Manual" folder when
// there is one, else <programFolder>/../share/doc/marlek-vesk.
QString folderFor(const QString& programFolder);
// The folder that holds this program's manuals.
QString folder();

// The name of the manual file in English or in Chinese.
QString fileName(bool english);

// The manual of the current interface language in `folder`; empty when that file is missing. There
// is no fallback to the other language's manual.
QUrl urlIn(const QString& folder);

// The manual of the current interface language of this program; empty when it is missing.
QUrl url();

} // namespace Manual

} // namespace marlek
