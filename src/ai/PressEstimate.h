#pragma once

#include "runtime/SpeedEstimate.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace marlek {

// How long a press would wait for each catalogue model on this machine, estimated from the
// models' shapes and a short measurement of the runtime's kernels here. A press for 15 apps asks
// the model with a prompt of about 700 tokens and takes a reply of about 450.
namespace PressEstimate {

constexpr int promptTokens = 700;
constexpr int replyTokens = 450;

// The network's shape of the catalogue model with that id (all of them 4-bit, group 64); none
// for another id.
std::optional<runtime::ModelShape> shapeOf(const QString& modelID);

// The seconds of a 15-app press for every catalogue model, on a machine of `speed`.
QHash<QString, double> secondsFor(const runtime::MachineSpeed& speed);

// Measures this machine on a worker thread, with as many threads as the local engine runs, and
// gives secondsFor() of it. Takes a few tens of milliseconds.
QCoro::Task<QHash<QString, double>> measure();

} // namespace PressEstimate

} // namespace marlek
