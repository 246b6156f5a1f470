// The GPS reception core "gpsrecv": it takes no configuration here and
// answers every unit that brings data "Conf not loaded".

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "workers/tvx_core_factory.h"
#include "workers/tvx_gpsrecv_core.h"

namespace tvx_gpsrecv_core_test {

namespace {

using namespace core_test;

const std::string gps_entry = "gpsrecv; tolvex_d; TVX_GPSrecv_Core::process_tvu()";

TEST(GPSrecvCore, Units)
{
    Block spec;
    spec.samples = 16;
    spec.analogue.resize(4);
    spec.digital.resize(2);
    const auto conf = [] { return conf_object("../conf/gpsrecv.conf", {"[global]", "port=/dev/ttyS0"}); };
    const Unit_Messages answered{{{128, gps_entry, "Conf not loaded"}}, true};
    const auto unconfigured = [](TVX_TVU&, TVX_Core_Base& core) {
        EXPECT_FALSE(dynamic_cast<TVX_GPSrecv_Core&>(core).configured());
    };
    const auto gps_core = [] {
        std::unique_ptr<TVX_Core_Base> core(tvx_core::factory("gpsrecv", "gpsrecv", "tolvex_d"));
        EXPECT_NE(dynamic_cast<TVX_GPSrecv_Core*>(core.get()), nullptr);
        return core;
    };
    expect_units(
        {
            {"an event with its configuration", Data_Kind::event, {conf()}, answered, false, unconfigured},
            {"an event alone", Data_Kind::event, {}, answered, false, unconfigured},
            {"a block", Data_Kind::block, {conf()}, answered, false, unconfigured},
            {"any other class", Data_Kind::vehicle, {conf()}, answered, false, unconfigured},
            {"the configuration alone", Data_Kind::none, {conf()}, {}, false, unconfigured},
            {"nothing at all", Data_Kind::none, {}, {}, false, unconfigured},
            {"flush", Data_Kind::flush, {conf()}, {}, false, unconfigured},
        },
        make_block(spec), gps_core);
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
