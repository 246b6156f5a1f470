// The GPS reception core "gpsrecv": it takes no configuration here and
// answers every unit that brings data "Conf not loaded".

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "support/payload_fixture.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_gpsrecv_core.h"

namespace tvx_gpsrecv_core_test {

namespace {

using namespace event_synth;
using core_test::Data_Kind;

TVX_Object* unit_data(const Data_Kind& kind)
{
    Block spec;
    spec.samples = 16;
    spec.analogue.resize(4);
    spec.digital.resize(2);
    return core_test::unit_data(kind, make_block(spec));
}

const std::string gps_entry = "gpsrecv; tolvex_d; TVX_GPSrecv_Core::process_tvu()";

TEST(GPSrecvCore, Units)
{
    struct Case {
        const char* what;
        Data_Kind kind;
        bool with_conf;
        bool answered;  // "Conf not loaded"
    };
    const std::vector<Case> cases = {
        {"an event with its configuration", Data_Kind::event, true, true},
        {"an event alone", Data_Kind::event, false, true},
        {"a block", Data_Kind::block, true, true},
        {"any other class", Data_Kind::vehicle, true, true},
        {"the configuration alone", Data_Kind::none, true, false},
        {"nothing at all", Data_Kind::none, false, false},
        {"flush", Data_Kind::flush, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("gpsrecv", "gpsrecv", "tolvex_d"));
        auto* gps = dynamic_cast<TVX_GPSrecv_Core*>(core.get());
        ASSERT_NE(gps, nullptr);
        std::vector<TVX_Object*> confs;
        if (c.with_conf)
            confs.push_back(conf_object("../conf/gpsrecv.conf", {"[global]", "port=/dev/ttyS0"}));
        auto unit = make_unit(unit_data(c.kind), confs);
        const auto data_before = unit->data() ? fixture::payload_of(*unit->data()) : fixture::Bytes();
        const auto before = core_test::bytes(*unit);
        EXPECT_EQ(core->process_tvu(unit.get()), 0);
        EXPECT_FALSE(gps->configured());
        if (c.answered) {
            EXPECT_EQ(messages_of(*unit), (Unit_Messages{{{128, gps_entry, "Conf not loaded"}}, true}));
            ASSERT_EQ((*unit)["data"].size(), 1u);
            EXPECT_EQ(fixture::payload_of(*unit->data()), data_before);
            EXPECT_EQ((*unit)["conf"].size(), confs.size());
        } else {
            EXPECT_EQ(core_test::bytes(*unit), before);
        }
    }
}

TEST(GPSrecvCore, HoldsNothing)
{
    TVX_GPSrecv_Core core("gpsrecv:1", "engine");
    EXPECT_FALSE(core.configured());
    const TVX_Conf conf;
    EXPECT_EQ(core.load_conf(conf), 0);
    EXPECT_FALSE(core.configured());
    EXPECT_EQ(fixture::payload_of(core.last_location()), fixture::payload_of(TVX_GPS_Location()));
    EXPECT_EQ(TVX_GPSrecv_Core::conf_files("gpsrecv:1"), std::set<std::string>{"gpsrecv.conf"});
}

}  // namespace

}  // namespace tvx_gpsrecv_core_test
