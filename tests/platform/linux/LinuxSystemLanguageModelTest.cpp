#include "platform/linux/LinuxSystemLanguageModel.h"

#include "support/Tasks.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

TEST(LinuxSystemLanguageModel, IsNeverAvailableAndEverySessionFails) {
    const LinuxSystemLanguageModel model;
    EXPECT_EQ(model.availability(), SystemLanguageModel::Availability::unavailable(
                                        SystemLanguageModel::UnavailableReason::deviceNotEligible));

    // A session can be opened, but asking it fails with the model's own error.
    const std::unique_ptr<LanguageModelSession> session = model.makeSession(QStringLiteral("instructions"));
    EXPECT_THROW(test::run(session->respond(QStringLiteral("prompt"), GenerationSchema::string(), true, {})),
                 LanguageModelError);
}

} // namespace
