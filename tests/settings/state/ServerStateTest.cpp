/*
 * Checks the process-wide ServerState: getInstance returns one object, update() emits
 * updateServerState while setNeedRestart does not, and the object keeps the DICOMweb address it is
 * given. The object outlives each test, so each test sets back what it changes: the address to
 * empty and the restart flag to false. The last test runs with no database, so every settings
 * group reads its defaults.
 */
#include "settings/ServerState.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerStateTest, UpdateAnnouncesAndTheRestartFlagAloneDoesNot)
{
    ServerState* state = ServerState::getInstance();
    EXPECT_EQ(state, ServerState::getInstance());
    int announcements = 0;
    const auto connection =
        QObject::connect(state, &ServerState::updateServerState, [&announcements] { ++announcements; });

    // Raising the flag alone sends no signal; only update() does.
    state->setNeedRestart(true);
    EXPECT_TRUE(state->needRestart());
    EXPECT_EQ(announcements, 0);
    state->update();
    EXPECT_EQ(announcements, 1);
    state->setNeedRestart(false);
    EXPECT_FALSE(state->needRestart());
    QObject::disconnect(connection);
    state->update(); // nothing connected: nothing happens
    EXPECT_EQ(announcements, 1);
}

TEST(ServerStateTest, KeepsTheDicomWebAddress)
{
    ServerState* state = ServerState::getInstance();
    EXPECT_TRUE(state->getWadoAddress().isEmpty());
    state->setWadoAddress(QStringLiteral("0.0.0.0"));
    EXPECT_EQ(state->getWadoAddress(), "0.0.0.0");
    // Cleared again so later tests start from an empty address.
    state->setWadoAddress(QString());
    EXPECT_TRUE(state->getWadoAddress().isEmpty());
}

TEST(ServerStateTest, NoTaskMayRunWhileTheFunctionsAreOff)
{
    // Without a database every group reads its defaults: no upstream
    // archive, compression level 0, store days 0.
    ServerState* state = ServerState::getInstance();
    // Whatever task types are reported, none counts while the matching functions are switched off.
    state->currentExistedTaskTypes({0, 1, 2, 3, 7});
    EXPECT_FALSE(state->isServerHasUploadTask());
    EXPECT_FALSE(state->isServerHasCompressionTask());
    EXPECT_FALSE(state->isServerHasRemoveTask());
    EXPECT_FALSE(state->isServerInStopUploadTaskState());
    EXPECT_FALSE(state->isServerInStopCompressionTaskState());
    EXPECT_FALSE(state->isServerInStopRemoveTaskState());
    EXPECT_FALSE(state->smtpReady()); // port 0, no user
}

} // namespace
