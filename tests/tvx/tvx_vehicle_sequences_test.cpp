#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/events/tvx_ntvd.h"
#include "vehicle_file_fixtures.h"

namespace tvx_vehicle_sequences_test {

namespace {

// A vehicle of `n` axles and `m` strips, every figure distinct.
TVX_Vehicle long_vehicle(unsigned n, unsigned m, unsigned seed)
{
    std::mt19937 rng(seed);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    TVX_Vehicle v = file_vehicle();
    v.axles.clear();
    v.spacings.clear();
    v.strips.clear();
    for (unsigned i = 0; i < n; ++i) {
        v.axles.push_back(file_axle(uniform(5, 120), uniform(5, 120), 0.1f));
        if (i > 0)
            v.spacings.push_back(uniform(1, 9));
    }
    for (unsigned k = 0; k < m; ++k)
        v.strips.push_back(uniform(0, 400));
    for (float& t : v.temps)
        t = uniform(-20, 40);
    v.axle_groups = std::string(n, '1');
    v.group_overloads.clear();
    v.flags = 0;
    return v;
}

// Every sequence the same, value for value.
void expect_same_sequences(const TVX_Vehicle& a, const TVX_Vehicle& b)
{
    EXPECT_TRUE(a.axles == b.axles);
    EXPECT_EQ(std::vector<float>(a.spacings.begin(), a.spacings.end()),
              std::vector<float>(b.spacings.begin(), b.spacings.end()));
    EXPECT_EQ(std::vector<float>(a.strips.begin(), a.strips.end()),
              std::vector<float>(b.strips.begin(), b.strips.end()));
    EXPECT_EQ(std::vector<float>(a.temps.begin(), a.temps.end()),
              std::vector<float>(b.temps.begin(), b.temps.end()));
}

TVX_Vehicle from_xml_line(const std::string& line)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(doc.Parse(line.c_str(), line.size()), tinyxml2::XML_SUCCESS);
    return TVX_Vehicle(*doc.FirstChildElement(), "A1", 1, true);
}

// Axle and strip counts within the room a vehicle keeps in place, at its
// edges and far beyond it.
const std::vector<std::pair<unsigned, unsigned>> counts = {
    {1, 0}, {2, 1}, {3, 4}, {7, 5}, {8, 9}, {20, 17}};

}  // namespace

// Copies and moves of vehicles whose sequences fit in place or not, and
// assignments between the two, keep every value and share no storage.
TEST(VehicleSequences, CopiesMovesAndAssignmentsAtEveryLength)
{
    for (const auto& [n, m] : counts) {
        SCOPED_TRACE(std::to_string(n) + " axles, " + std::to_string(m) + " strips");
        const TVX_Vehicle original = long_vehicle(n, m, n);

        TVX_Vehicle copy(original);
        expect_same_sequences(copy, original);
        copy.axles.front().corrected_weight += 1;
        copy.spacings.push_back(3);
        copy.strips.push_back(4);
        copy.temps.back() = 99;
        EXPECT_FALSE(copy.axles == original.axles) << "a copy shares no axles";
        EXPECT_EQ(original.spacings.size() + 1, copy.spacings.size());
        EXPECT_NE(original.temps.back(), 99.0f);

        TVX_Vehicle source(original);
        const TVX_Vehicle moved(std::move(source));
        expect_same_sequences(moved, original);

        for (const auto& [n2, m2] : counts) {
            TVX_Vehicle target = long_vehicle(n2, m2, 100 + n2);
            target = original;
            expect_same_sequences(target, original);
            TVX_Vehicle move_target = long_vehicle(n2, m2, 200 + n2);
            TVX_Vehicle move_source(original);
            move_target = std::move(move_source);
            expect_same_sequences(move_target, original);
        }
    }
}

// The text forms and the payload carry every length alike: NTVD lines read
// back and write the same text again, vehicle XML lines read back, and the
// payload reads back value for value.
TEST(VehicleSequences, EveryLengthThroughTextsAndPayload)
{
    for (const auto& [n, m] : counts) {
        SCOPED_TRACE(std::to_string(n) + " axles, " + std::to_string(m) + " strips");
        const TVX_Vehicle written = long_vehicle(n, m, 300 + n);
        TVX_NTVD record;
        record.add(written);

        const std::vector<std::string> ntvd = record.object_lines();
        std::vector<TVX_Vehicle> from_ntvd;
        TVX_NTVD::parse_lines(ntvd, from_ntvd);
        ASSERT_EQ(from_ntvd.size(), 1u);
        expect_text_fields(from_ntvd[0], written);
        TVX_NTVD again;
        again.add(from_ntvd[0]);
        EXPECT_EQ(again.object_lines(), ntvd);

        const std::vector<std::string> xml = record.xml_lines("D");
        ASSERT_EQ(xml.size(), 1u);
        const TVX_Vehicle from_xml = from_xml_line(xml[0]);
        expect_text_fields(from_xml, written);
        expect_same_floats6(from_xml.temps, written.temps);
        EXPECT_EQ(from_xml.event_ts, written.event_ts);

        TVX_OutputCDR out;
        ASSERT_TRUE(written.marshal_framed(out));
        TVX_InputCDR in(out);
        TVX_Vehicle back;
        back.demarshal_framed(in, TVX_MARSHAL_VERSION, false);
        ASSERT_TRUE(in.good_bit());
        expect_same_sequences(back, written);
    }
}

}  // namespace tvx_vehicle_sequences_test
