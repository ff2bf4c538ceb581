/*
 * Holds the process-wide workspace in a function-local shared pointer; while none or an empty one
 * is installed, shared() creates and keeps a workspace that sees nothing and whose launches fail
 * with an error naming the location.
 */
#include "platform/Workspace.h"

namespace marlek {

namespace {
std::shared_ptr<Workspace>& installed() {
    static std::shared_ptr<Workspace> workspace;
    return workspace;
}
} // namespace

Workspace& Workspace::shared() {
    auto& workspace = installed();
    if (!workspace)
        workspace = std::make_shared<NullWorkspace>();
    return *workspace;
}

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    installed() = std::move(workspace);
}

QCoro::Task<OpenApplicationResult> NullWorkspace::openApplication(QString bundleLocation) {
    co_return OpenApplicationResult{
        .error = QStringLiteral("cannot open %1: no desktop workspace is available").arg(bundleLocation)};
}

} // namespace marlek
