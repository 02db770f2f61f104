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
    // after each; while the model plays, its tick publishes after every tick's worth of time,
    // as it does in real time.
    void run(std::chrono::milliseconds time)
    {
        sync();
        auto sinceTick = std::chrono::milliseconds(0);
        for (auto left = time; left > std::chrono::milliseconds(0); left -= step) {
            m_clock->advance(std::min(step, left));
            sync();
            sinceTick += step;
            if (sinceTick >= tick || left <= step) {
                awaitTick();
                sinceTick = std::chrono::milliseconds(0);
            }
        }
    }

    std::shared_ptr<ManualClock> clock() const { return m_clock; }

private:
    static constexpr std::chrono::milliseconds step{5};
    static constexpr std::chrono::milliseconds tick{35};

    void awaitTick()
    {
        if (!m_model.isPlaying())
            return;
        QSignalSpy ticked(&m_model, &PlayerModel::currentChanged);
        EXPECT_TRUE(waitFor([&] { return !ticked.isEmpty(); })) << "no tick";
    }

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
