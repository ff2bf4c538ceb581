#pragma once

#include "core/HardwareReport.h"
#include "core/LocalModel.h"
#include "core/Tier.h"

#include <QList>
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
// The biggest model the machine's memory suits that still leaves more than 4,999 MB of free disk
// after its download; nothing without Apple silicon or when none leaves that much.
std::optional<LocalModel> recommended(const HardwareReport& report);
// The machine score of the check-up: 30 to 100 on Apple silicon, 25 otherwise.
int score(const HardwareReport& report);

// The four records as they read in the interface language of this moment; all() keeps the first
// answer.
QList<LocalModel> makeRecords();

} // namespace ModelCatalog

} // namespace marlek
