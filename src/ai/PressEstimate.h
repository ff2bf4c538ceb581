#pragma once

#include "runtime/SpeedEstimate.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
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

// The estimates of this machine, measured once per process (the machine does not change): the
// first call measures, later ones give what it found. A machine that cannot be measured (no memory
// to spare for it) gets none, and a recommendation then goes by memory alone. On the main thread.
QCoro::Task<QHash<QString, double>> thisMachine();
// What thisMachine() found; none before its first measurement has ended.
std::optional<QHash<QString, double>> known();

// How thisMachine() measures: measure() unless replaced here, for tests (an empty function puts
// measure() back). Forgets what was found.
using Measurement = std::function<QCoro::Task<QHash<QString, double>>()>;
void setMeasurement(Measurement measurement);

} // namespace PressEstimate

} // namespace marlek
