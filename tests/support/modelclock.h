#pragma once

#include "playermodel.h"

#include "manualclock.h"
#include "nulloutput.h"

#include "eventwait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

// Plays a model's files on a null output whose clock the test moves, so that what a test says
// about time comes out exact. `player` finds the model's loaded player (a probe of the test).
class ModelClock {
public:
    ModelClock(PlayerModel& model, std::function<AudioPlayer*()> player)
        : m_model(model), m_player(std::move(player))
    {
        model.setOutputFactory(
            [clock = m_clock] { return std::make_unique<NullOutput>(false, clock); });
    }

    // Lets time pass in steps of a few milliseconds, the loaded player's engine catching up
    // after each, then waits for the model's tick to publish the position (while it plays).
    void run(std::chrono::milliseconds time)
    {
        sync();
        for (auto left = time; left > std::chrono::milliseconds(0); left -= step) {
            m_clock->advance(std::min(step, left));
            sync();
        }
        if (m_model.isPlaying()) {
            QSignalSpy ticked(&m_model, &PlayerModel::currentChanged);
            EXPECT_TRUE(waitFor([&] { return !ticked.isEmpty(); })) << "no tick";
        }
    }

    std::shared_ptr<ManualClock> clock() const { return m_clock; }

private:
    static constexpr std::chrono::milliseconds step{5};

    void sync()
    {
        if (AudioPlayer* player = m_player()) {
            EXPECT_TRUE(player->sync());
        }
    }

    PlayerModel& m_model;
    std::function<AudioPlayer*()> m_player;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
};
