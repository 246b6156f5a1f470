/*
 * Tests the signal view's smaller parts one at a time. These are the recursion depth counter, the
 * frame and data label texts, and the role-ordered logical block. They also cover the XOR drawing
 * of cursor items and the painting and clicking of the graphic check box. Each test builds its own
 * objects and shares no state with the others.
 */
#include "frames/tolvex_f_framexygraph.h"

#include "components/XYMultiGraph.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <string>
#include <vector>

namespace signal_view_parts_test {

namespace {

using ui_test::Grab;
using ui_test::PixelAt;

// Each counter adds one to the shared int while it lives and takes it off when destroyed.
// reentered() is true only for a counter made while another was already counting.
TEST(RecursionCounter, CountsDepthAndReentry)
{
    int depth = 0;
    {
        RecursionCounter outer(&depth);
        EXPECT_FALSE(outer.reentered());
        {
            RecursionCounter inner(&depth);
            EXPECT_TRUE(inner.reentered());
            EXPECT_EQ(depth, 2);
        }
        EXPECT_EQ(depth, 1);
    }
    EXPECT_EQ(depth, 0);
}

TEST(SignalViewTexts, FrameAndDataLabels)
{
    // The frame index is zero-based and shown plus one, so index 2 of 12 reads "3/12". The star
    // appears only when the changed flag is set.
    EXPECT_EQ(frameLabelText(2, 12, true), "Frame: *3/12");
    EXPECT_EQ(frameLabelText(0, 1, false), "Frame: 1/1");
    EXPECT_EQ(dataSpanText(Timestamp("2024-05-06 10:15:02.125", "- :."),
                           Timestamp("2024-05-06 10:31:40.998", "- :.")),
              "Data: 10:15:02.125 .. 10:31:40.998");
}

// Each channel i gets the samples i, i+0.5, i+1 and i+1.5, so the test can tell which source
// channel a logical channel copied. The test below expects a sampling rate of 512 and 4 samples.
TVX_ACQ_Data namedBlock(const std::vector<std::string>& names)
{
    TVX_ACQ_Data b(512, names.size(), 1, 4, 7);
    for (std::size_t i = 0; i < names.size(); ++i) {
        b.analogue_channel(i).set_name(names[i]);
        const float f = static_cast<float>(i);
        b.analogue_channel(i).v({f, f + 0.5f, f + 1, f + 1.5f});
    }
    b.set_timestamp(0, Timestamp(1000, 0), 3600);
    return b;
}

TEST(LogicalBlock, RoleChannelsByGroupThenNameText)
{
    // Channel 4 repeats w2 and replaces channel 3 under it; "x5" has no role.
    const TVX_ACQ_Data b = namedBlock({"w1 s11", "a12", "w10", "w2", "x5", "w2"});
    TVX_ACQ_Data logical;
    ASSERT_TRUE(buildLogicalBlock(b, logical));
    struct Want
    {
        std::string name;
        std::size_t source;
    };
    const Want want[] = {{"w1", 0}, {"w10", 2}, {"w2", 5}, {"s11", 0}, {"a12", 1}};
    ASSERT_EQ(logical.analogue_count(), std::size(want));
    EXPECT_EQ(logical.digital_count(), 0u);
    for (std::size_t k = 0; k < std::size(want); ++k) {
        EXPECT_EQ(logical.analogue_channel(k).name(), want[k].name);
        EXPECT_EQ(logical.analogue_channel(k).samples(), b.analogue_channel(want[k].source).samples()) << k;
    }
    // The logical block takes the int32 maximum as its block number, with the source's rate,
    // sample count and timestamps.
    EXPECT_EQ(logical.block_number(), 2147483647);
    EXPECT_EQ(logical.sampling_rate(), 512u);
    EXPECT_EQ(logical.samples(), 4u);
    EXPECT_EQ(logical.timestamps(), b.timestamps());

    // When no channel has a role, buildLogicalBlock returns false and leaves the target block as
    // it was.
    TVX_ACQ_Data untouched = namedBlock({"t1"});
    EXPECT_FALSE(buildLogicalBlock(namedBlock({"temp", "x5"}), untouched));
    EXPECT_EQ(untouched.analogue_count(), 1u);
}

TEST(CursorItems, XorDrawingTwiceRestoresThePicture)
{
    TXYMultiGraph g;
    g.SetWidth(62);
    g.SetHeight(42);
    g.MoveTo(0, 0.5, 0);
    g.LineTo(1, 0.5, 0);  // along row 20
    g.Canvas().Pen.Color = ui::clBlue;
    const QImage before = g.Graphic().Image().copy();
    // Items are drawn in XOR, so drawing the same list a second time restores every pixel. The
    // pen's mode and colour must also be back afterwards, as the test checks at the end.
    const std::vector<TPLInfo> items = {{true, 30, 25}, {true, 10, TPLInfo::none}, {false, 45, 8}};
    drawCursorItems(g, items);
    const QImage drawn = g.Graphic().Image().copy();
    EXPECT_NE(drawn, before);
    // White XOR inverts: a white pixel under the vertical line turns black.
    EXPECT_EQ(g.Canvas().Pixel(30, 5), ui::clBlack);
    EXPECT_EQ(g.Canvas().Pixel(5, 25), ui::clBlack);
    EXPECT_EQ(g.Canvas().Pixel(43, 8), ui::clBlack);
    // Where the cursor crosses the green line drawn along row 20, the pixel becomes green XOR
    // white.
    EXPECT_EQ(g.Canvas().Pixel(30, 20), ui::clGreen ^ ui::clWhite);
    EXPECT_EQ(g.Canvas().Pixel(45, 8), ui::clWhite);  // a ring, not a disc
    drawCursorItems(g, items);
    EXPECT_EQ(g.Graphic().Image(), before);
    EXPECT_EQ(g.Canvas().Pen.Mode, ui::pmCopy);
    EXPECT_EQ(g.Canvas().Pen.Color, ui::clBlue);
}

TEST(GraphicCheckBox, PaintsSquareTickAndCaptionBackground)
{
    QWidget parent;
    auto* box = new TGraphicCheckBox(&parent);
    box->resize(140, 13);
    box->SetCaption(" ");
    parent.show();
    const ui::TColor face = ui::FromQColor(parent.palette().color(QPalette::Window));
    struct Case
    {
        const char* what;
        bool checked, empty, inverted, highlighted;
        ui::TColor corner, vertexDown, vertexUp, text;
    };
    // Probes: (0,0) and (11,11) are corners of the tick square, (4,9) and (4,3) lie on the tick,
    // and (16,2) is the caption background. An empty channel draws no square at all.
    const Case cases[] = {
        {"unchecked", false, false, false, false, ui::clBlack, ui::clWhite, ui::clWhite, face},
        {"checked", true, false, false, false, ui::clBlack, ui::clBlack, ui::clWhite, face},
        {"inverted tick", true, false, true, false, ui::clBlack, ui::clWhite, ui::clBlack, face},
        {"empty channel: no square", true, true, false, false, face, face, face, face},
        {"highlighted caption", false, false, false, true, ui::clBlack, ui::clWhite, ui::clWhite, ui::clWhite},
    };
    for (const Case& c : cases) {
        box->setChecked(c.checked);
        box->setEmptyChannel(c.empty);
        box->invertedTick = c.inverted;
        box->setHighlighted(c.highlighted);
        const QImage shown = Grab(*box);
        EXPECT_EQ(PixelAt(shown, 0, 0), c.corner) << c.what;
        EXPECT_EQ(PixelAt(shown, 11, 11), c.corner) << c.what;
        EXPECT_EQ(PixelAt(shown, 4, 9), c.vertexDown) << c.what;
        EXPECT_EQ(PixelAt(shown, 4, 3), c.vertexUp) << c.what;
        EXPECT_EQ(PixelAt(shown, 16, 2), c.text) << c.what;
    }
}

TEST(GraphicCheckBox, ClickTogglesAndFiresOnClick)
{
    TGraphicCheckBox box;
    box.resize(140, 13);
    box.show();
    int clicks = 0;
    box.OnClick = [&](ui::TObject* s) { clicks += s == &box; };
    // A press followed by a release toggles the box once and fires OnClick once, with the box as
    // the sender.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &e);
    }
    EXPECT_TRUE(box.checked());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(PixelAt(Grab(box), 4, 9), ui::clBlack);
}

}  // namespace

}  // namespace signal_view_parts_test
