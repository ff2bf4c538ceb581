#pragma once

#include "core/HardwareReport.h"
#include "core/LocalModel.h"
#include "core/Tier.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace marlek {

// The fixed catalogue of downloadable local models, and the rules that relate a machine report to
// it. The records are built on first use, in the interface language of the process, and never
// change afterwards.
namespace ModelCatalog {

const LocalModel& tiny();
const LocalModel& small();
const LocalModel& medium();
const LocalModel& large();
// The four records, smallest first.
const QList<LocalModel>& all();

Tier tier(const HardwareReport& report);

// How long a press for 15 apps would wait for each model on this machine, in seconds, by model id
// (as the AI side estimates it from a measurement of the machine). A model without an entry is not
// judged by it.
using PressSeconds = QHash<QString, double>;
// The longest press a recommended model may take: two thirds of the AI's time limit, which leaves
// room for loading the model and for other programs at work.
constexpr double kPressBudgetSeconds = 30;

// The biggest model the machine's memory suits that answers a press within kPressBudgetSeconds and
// still leaves more than 4,999 MB of free disk after its download; nothing without Apple silicon
// or when none does.
std::optional<LocalModel> recommended(const HardwareReport& report, const PressSeconds& pressSeconds = {});
// The machine score of the check-up: 30 to 100 on Apple silicon, 25 otherwise.
int score(const HardwareReport& report);

// The four records as they read in the interface language of this moment; all() keeps the first
// answer.
QList<LocalModel> makeRecords();

} // namespace ModelCatalog

} // namespace marlek
