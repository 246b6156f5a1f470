/*
 * Tests the channel selection dialog. Each preset radio button writes a regular expression into
 * the filter edit, and the filter member holds ".*" when the edit is empty. The memo lists the
 * channel names that the expression finds anywhere within them. The edit is enabled only for the
 * Manual preset. A pending presetIndex is applied when the dialog shows, and it is reset to −1 on
 * showing and on hiding.
 */
#include "frames/tolvex_f_xygraphchannelselection.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace channel_selection_test {

namespace {

std::vector<std::string> memoLines(const TfrmXYGraphChannelSelection& d)
{
    std::vector<std::string> lines;
    // Empty parts are skipped, so an empty memo gives an empty vector.
    const QStringList list = d.memoChannels->toPlainText().split('\n', Qt::SkipEmptyParts);
    for (const QString& l : list)
        lines.push_back(l.toStdString());
    return lines;
}

// Names with different prefixes and digits, so that each preset picks a different subset.
const std::vector<std::string> kNames = {"s111", "s112", "s123", "s214", "a12",
                                         "sum",  "sig",  "diff", "D06: axle1", "ch"};

TEST(ChannelSelection, StartsWithItsCaptionsAndEmptyState)
{
    TfrmXYGraphChannelSelection d;
    EXPECT_EQ(d.windowTitle().toStdString(), "Channel Selection");
    EXPECT_EQ(d.radiogroupSelect->title().toStdString(), "Select channels");
    EXPECT_EQ(d.edtFilter->EditLabel()->text().toStdString(), "Filter (PCRE)");
    EXPECT_EQ(d.edtFilter->LabelPosition(), ui::lpLeft);
    EXPECT_FALSE(d.edtFilter->isEnabled());
    EXPECT_TRUE(d.memoChannels->isReadOnly());
    EXPECT_EQ(d.memoChannels->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(d.channelNames.empty());
    EXPECT_EQ(d.filter, "");
    EXPECT_EQ(d.presetIndex, -1);
}

TEST(ChannelSelection, PresetsWriteTheirExpressionsAndListTheMatches)
{
    struct Case
    {
        std::string caption;
        std::string text;
        std::vector<std::string> listed;
    };
    // In the captions "&" marks an accelerator key and "&&" shows a literal ampersand. Example:
    // "\\d.1" needs a digit, any character, then 1, which "s111" has and "s214" lacks.
    const std::vector<Case> table = {
        {"&No filter", "", kNames},
        {"&Manual", "", kNames},
        {"&SMP && ADMP", "(s|a)\\d", {"s111", "s112", "s123", "s214", "a12"}},
        // Searched anywhere: every name holding "D" passes too.
        {"Strip &1 && digital", "\\d.1|D", {"s111", "D06: axle1"}},
        {"Strip &2 && digital", "\\d.2|D", {"s112", "D06: axle1"}},
        {"Strip &3 && digital", "\\d.3|D", {"s123", "D06: axle1"}},
        {"Strip &4 && digital", "\\d.4|D", {"s214", "D06: axle1"}},
        {"Sig, Sum, &Diff && Digital", "sig|sum|diff|D", {"sum", "sig", "diff", "D06: axle1"}},
    };
    TfrmXYGraphChannelSelection d;
    d.channelNames = kNames;
    ASSERT_EQ(d.radiogroupSelect->ItemCount(), static_cast<int>(table.size()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        EXPECT_EQ(d.radiogroupSelect->Button(static_cast<int>(i))->text().toStdString(), c.caption);
        d.radiogroupSelect->SetItemIndex(static_cast<int>(i));
        EXPECT_EQ(d.edtFilter->Text(), c.text) << c.caption;
        // An empty edit stores ".*" as the filter, so every name matches.
        EXPECT_EQ(d.filter, c.text.empty() ? ".*" : c.text) << c.caption;
        EXPECT_EQ(d.edtFilter->isEnabled(), c.caption == "&Manual") << c.caption;
        EXPECT_EQ(memoLines(d), c.listed) << c.caption;
    }
    // Manual keeps what the edit holds.
    d.radiogroupSelect->SetItemIndex(7);
    d.radiogroupSelect->SetItemIndex(1);
    EXPECT_EQ(d.edtFilter->Text(), "sig|sum|diff|D");
    EXPECT_TRUE(d.edtFilter->isEnabled());
}

TEST(ChannelSelection, AnExpressionThatDoesNotCompileMatchesNothing)
{
    TfrmXYGraphChannelSelection d;
    d.channelNames = kNames;
    d.radiogroupSelect->SetItemIndex(1);
    // An unbalanced group fails to compile, and the dialog then lists nothing and matches no name.
    d.edtFilter->SetText("(s|");
    EXPECT_TRUE(memoLines(d).empty());
    for (const std::string& name : kNames)
        EXPECT_FALSE(d.matches(name)) << name;
    d.edtFilter->SetText("S11");  // case-sensitive
    EXPECT_TRUE(memoLines(d).empty());
    d.edtFilter->SetText("");
    EXPECT_EQ(d.filter, ".*");
    EXPECT_EQ(memoLines(d), kNames);
}

TEST(ChannelSelection, ShowingSelectsThePendingPresetAndHidingForgetsIt)
{
    TfrmXYGraphChannelSelection d;
    d.channelNames = kNames;
    d.presetIndex = 2;
    // A zero-delay timer runs after the modal loop has started, that is, after the dialog is
    // shown.
    QTimer::singleShot(0, &d, [&d] {
        EXPECT_EQ(d.radiogroupSelect->ItemIndex(), 2);
        EXPECT_EQ(d.presetIndex, -1);
        EXPECT_EQ(memoLines(d), (std::vector<std::string>{"s111", "s112", "s123", "s214", "a12"}));
        d.btnOk->Click();
    });
    EXPECT_EQ(d.ShowModal(), ui::mrOk);

    // The names refilled while hidden show at the next opening.
    d.channelNames = {"s1", "x"};
    d.presetIndex = 0;
    QTimer::singleShot(0, &d, [&d] {
        EXPECT_EQ(d.radiogroupSelect->ItemIndex(), 0);
        EXPECT_EQ(memoLines(d), (std::vector<std::string>{"s1", "x"}));
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(d.ShowModal(), ui::mrCancel);
    EXPECT_EQ(d.presetIndex, -1);

    // Hiding with a preset pending drops it.
    d.presetIndex = 3;
    d.show();
    // Showing consumed preset 3; the new value 5, set while the dialog is visible, must be cleared
    // by hiding.
    d.presetIndex = 5;
    d.hide();
    EXPECT_EQ(d.presetIndex, -1);
}

}  // namespace

}  // namespace channel_selection_test
