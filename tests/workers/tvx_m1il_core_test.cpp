/*
 * Builds the "m1il" core through the core factory and checks that it answers each unit by adding
 * one message that points to core 'kmil', at priority 128, with an origin made of the given name,
 * the third factory argument and the method. The unit's data and its error flag stay as they were.
 * Units without data get the same message, and a flush-after-replay unit gets none.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/core_test.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "support/event_synth.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_m1il_core.h"

namespace tvx_m1il_core_test {

namespace {

using core_test::Claimed;
using event_synth::conf_object;

// Two empty diag entries give the test a count that must still be 2 after processing.
TVX_Event* event_with_diags()
{
    auto* event = new TVX_Event;
    event->diag_data["weigh"] = TVX_ACQ_Data();
    event->diag_data["logical"] = TVX_ACQ_Data();
    return event;
}

TEST(M1IlCore, AnswersEveryUnitWithOneMessage)
{
    std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("m1il", "m1il:2", "engine"));
    ASSERT_NE(core, nullptr);
    for (const bool flag : {false, true}) {
        auto unit = std::make_unique<TVX_TVU>(event_with_diags());
        (*unit)["conf"].push_back(conf_object("m1il.conf", {"[global]", "anything=1"}));
        if (flag)
            unit->add_message(LM_NOTICE, "earlier", "set the flag", true);
        const TVX_Object* data = unit->data();
        // Counted first, so the check is exactly one added message, whatever the unit already
        // held.
        const auto messages = unit->messages().size();
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        ASSERT_EQ(unit->messages().size(), messages + 1);
        const TVU_Message& m = unit->messages().back();
        EXPECT_EQ(static_cast<int>(m.first), 128);
        EXPECT_EQ(m.second.first, "m1il:2; engine; TVX_M1Il_Core::process_tvu()");
        EXPECT_EQ(m.second.second,
                  "Core 'm1il' is supported only up to version v5.16.7, use use core 'kmil' "
                  "instead.");
        EXPECT_EQ(unit->error(), flag);
        // The data is not touched.
        EXPECT_EQ(unit->data(), data);
        EXPECT_EQ(static_cast<const TVX_Event*>(data)->diag_data.size(), 2u);
    }
    // Units without data are answered too; a flush message is not.
    TVX_TVU empty;
    // An empty unit holds no earlier messages, so its single message is the core's.
    EXPECT_EQ(core->process_tvu(&empty), 0);
    EXPECT_EQ(empty.messages().size(), 1u);
    auto flush = std::make_unique<TVX_TVU>(new Claimed("msg_flush_after_replay"));
    EXPECT_EQ(core->process_tvu(flush.get()), 0);
    EXPECT_TRUE(flush->messages().empty());
}

}  // namespace

}  // namespace tvx_m1il_core_test
