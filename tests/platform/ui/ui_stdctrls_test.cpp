/*
 * Checks the control wrappers built on Qt widgets. It covers which On* callbacks fire after
 * changes made in code and after simulated clicks and keys, and how Tab and arrow keys move the
 * focus. It also checks that the focus is drawn as a frame, found by grabbing pixels, and that
 * menu letters come before a control's same letter. Further tests cover hints split between the
 * tooltip and the status bar, captions with ampersands, the ownership and placement of the labeled
 * edit's label, and several smaller controls. Widgets live on the stack or under a stack window,
 * so Qt's parent ownership deletes them at the end of each scope. Tests that need real keyboard
 * focus skip when ui_test::Activate cannot activate a window.
 */
#include "platform/ui/ui_stdctrls.h"
#include "platform/ui/ui_dialogs.h"
#include "platform/ui/ui_listview.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui_stdctrls_test {

using namespace ui;
using ui_test::Grab;
using ui_test::PixelAt;

namespace {

// One event rule: a control, the event counted, and what is done to it.
struct Rule {
    // The name streamed into the failure message, so a failing rule can be identified.
    const char* what;
    std::function<int()> run;  // returns how often the event fired
    int expected;
};

// Returns a closure that builds a fresh control under a throwaway parent each time it runs. Setup
// runs before the handler is attached, so changes made in setup are never counted; only act's
// effects are. The control is deleted along with the parent when the closure returns.
template <class Control, class Setup, class Act>
std::function<int()> Count(TNotifyEvent Control::*event, Setup setup, Act act) {
    return [=] {
        QWidget parent;
        auto* control = new Control(&parent);
        setup(*control);
        int fired = 0;
        (control->*event) = [&](TObject* sender) {
            // Each event must report the control itself as its sender.
            EXPECT_EQ(sender, control);
            ++fired;
        };
        act(*control);
        return fired;
    };
}

// A generic no-op setup for rules that need none; the auto parameter lets it fit any control type.
const auto none = [](auto&) {};

}  // namespace

TEST(ControlEvents, ProgrammaticChangesFireAsTheFormsExpect) {
    // Changes made in code differ by control. SetChecked fires OnClick, but SetItemIndex on a
    // combo box fires nothing, while a Down key on it fires once. SetDown on a grouped speed
    // button fires nothing, but Click fires once. SetMax(40) below position 80 clamps the position
    // and fires once, while SetMax(400) leaves it and fires nothing. Typing "ab" fires once per
    // key, two in all.
    const Rule rules[] = {
        {"scroll bar position", Count(&TScrollBar::OnChange, none, [](TScrollBar& s) { s.SetPosition(50); }), 1},
        {"scroll bar same position",
         Count(&TScrollBar::OnChange, [](TScrollBar& s) { s.SetPosition(50); }, [](TScrollBar& s) { s.SetPosition(50); }), 0},
        {"scroll bar max clamps position",
         Count(&TScrollBar::OnChange, [](TScrollBar& s) { s.SetPosition(80); }, [](TScrollBar& s) { s.SetMax(40); }), 1},
        {"scroll bar max above position",
         Count(&TScrollBar::OnChange, [](TScrollBar& s) { s.SetPosition(80); }, [](TScrollBar& s) { s.SetMax(400); }), 0},
        {"scroll bar params",
         Count(&TScrollBar::OnChange, none, [](TScrollBar& s) { s.SetParams(70000, 0, 1000000); }), 1},
        {"check box checked", Count(&TCheckBox::OnClick, none, [](TCheckBox& c) { c.SetChecked(true); }), 1},
        {"check box unchanged", Count(&TCheckBox::OnClick, none, [](TCheckBox& c) { c.SetChecked(false); }), 0},
        {"check box clicked", Count(&TCheckBox::OnClick, [](TCheckBox& c) { c.resize(80, 20); },
                                    [](TCheckBox& c) { QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(6, 10)); }), 1},
        {"radio button checked", Count(&TRadioButton::OnClick, none, [](TRadioButton& r) { r.SetChecked(true); }), 1},
        {"radio group item index",
         Count(&TRadioGroup::OnClick, [](TRadioGroup& g) { g.AddItem("Full sort"); g.AddItem("Date only"); },
               [](TRadioGroup& g) { g.SetItemIndex(1); }), 1},
        {"radio group same item index",
         Count(&TRadioGroup::OnClick, [](TRadioGroup& g) { g.AddItem("a"); g.AddItem("b"); g.SetItemIndex(0); },
               [](TRadioGroup& g) { g.SetItemIndex(0); }), 0},
        {"radio group clicked",
         Count(&TRadioGroup::OnClick, [](TRadioGroup& g) { g.AddItem("a"); g.AddItem("b"); g.SetItemIndex(0); g.resize(100, 80); },
               [](TRadioGroup& g) { g.Button(1)->click(); }), 1},
        {"edit text", Count(&TEdit::OnChange, none, [](TEdit& e) { e.SetText("12.5"); }), 1},
        {"edit typed", Count(&TEdit::OnChange, none, [](TEdit& e) { QTest::keyClicks(&e, "ab"); }), 2},
        {"edit detached",
         Count(&TEdit::OnChange, none, [](TEdit& e) { const auto saved = e.OnChange; e.OnChange = nullptr; e.SetText("x"); e.OnChange = saved; }), 0},
        {"combo box item index",
         Count(&TComboBox::OnChange, [](TComboBox& c) { c.AddItem("a"); c.AddItem("b"); }, [](TComboBox& c) { c.SetItemIndex(1); }), 0},
        {"combo box chosen",
         Count(&TComboBox::OnChange, [](TComboBox& c) { c.AddItem("a"); c.AddItem("b"); c.SetItemIndex(0); },
               [](TComboBox& c) { QTest::keyClick(&c, Qt::Key_Down); }), 1},
        {"speed button down", Count(&TSpeedButton::OnClick, [](TSpeedButton& b) { b.GroupIndex = 1; }, [](TSpeedButton& b) { b.SetDown(true); }), 0},
        {"speed button click", Count(&TSpeedButton::OnClick, none, [](TSpeedButton& b) { b.Click(); }), 1},
        {"speed button pressed", Count(&TSpeedButton::OnClick, [](TSpeedButton& b) { b.resize(20, 20); },
                                       [](TSpeedButton& b) { QTest::mouseClick(&b, Qt::LeftButton); }), 1},
        {"button pressed", Count(&TButton::OnClick, [](TButton& b) { b.resize(60, 20); },
                                 [](TButton& b) { QTest::mouseClick(&b, Qt::LeftButton); }), 1},
        {"page control page", Count(&TPageControl::OnChange, [](TPageControl& p) { p.AddPage("A"); p.AddPage("B"); },
                                    [](TPageControl& p) { p.SetActivePageIndex(1); }), 1},
    };
    // Each rule runs on its own new parent, so no state passes from one rule to the next.
    for (const Rule& rule : rules) EXPECT_EQ(rule.run(), rule.expected) << rule.what;
}

// SetChecked in code must not count as a click, but trigger, which stands for the user choosing
// the item, fires OnClick. With AutoCheck it also toggles the mark, here from checked to
// unchecked.
TEST(ControlEvents, MenuItemCheckedByCodeIsNoClick) {
    TPopupMenu menu;
    TMenuItem* item = menu.AddItem("&Auto scroll");
    item->Tag = 7;
    item->AutoCheck = true;
    int clicks = 0;
    item->OnClick = [&](TObject* sender) {
        // The handler tells the item apart only by the Tag it reads through sender.
        EXPECT_EQ(static_cast<TMenuItem*>(sender)->Tag, 7);
        ++clicks;
    };
    item->SetChecked(true);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(item->isChecked());
    item->trigger();  // the user chooses it
    EXPECT_EQ(clicks, 1);
    // The wrapper's Checked() and the underlying QAction's isChecked() must agree after the
    // toggle.
    EXPECT_FALSE(item->Checked());
    EXPECT_FALSE(item->isChecked());
    // Unlike a label's text, the action keeps the ampersand, because the menu shows it as the
    // underlined letter.
    EXPECT_EQ(item->text().toStdString(), "&Auto scroll");

    TMenuItem* plain = menu.AddItem("Copy");
    plain->SetChecked(true);
    // trigger still fires here, but without AutoCheck the mark set in code is left as it was.
    plain->trigger();  // without AutoCheck the mark stays
    EXPECT_TRUE(plain->Checked());
    EXPECT_TRUE(plain->isChecked());
    EXPECT_EQ(menu.ItemCount(), 2);
}

TEST(ControlEvents, EditChangeIsOverridable) {
    // Change() is virtual. The override sees the text before the base call fires OnChange, and
    // both SetText and each typed key go through it. That is why the second entry is "12", the
    // text after the key was added.
    struct Checked : TEdit {
        std::vector<std::string> seen;
        void Change() override {
            seen.push_back(Text());
            TEdit::Change();
        }
    } edit;
    int fired = 0;
    edit.OnChange = [&](TObject*) { ++fired; };
    edit.SetText("1");
    QTest::keyClicks(&edit, "2");
    EXPECT_EQ(edit.seen, (std::vector<std::string>{"1", "12"}));
    EXPECT_EQ(fired, 2);
}

// Buttons that share a GroupIndex are down one at a time, and a button in another group is left
// alone. Clicking a button that is already down leaves it down unless AllowAllUp is set. A button
// with no group cannot stay down at all.
TEST(ControlEvents, SpeedButtonsOfOneGroupAreDownOneAtATime) {
    QWidget parent;
    TSpeedButton a(&parent), b(&parent), other(&parent);
    a.GroupIndex = b.GroupIndex = 1;
    other.GroupIndex = 2;
    other.SetDown(true);
    a.Click();
    EXPECT_TRUE(a.Down());
    b.Click();
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    b.Click();  // no AllowAllUp: stays down
    EXPECT_TRUE(b.Down());
    b.AllowAllUp = true;
    b.Click();
    EXPECT_FALSE(b.Down());
    EXPECT_TRUE(other.Down());
    TSpeedButton plain(&parent);
    plain.SetDown(true);  // without a group a button never stays down
    EXPECT_FALSE(plain.Down());
}

// The range goes past what a 16-bit value could hold. A page step adds LargeChange: 123456 + 40000
// = 163456.
TEST(Controls, ScrollBarKeepsLargeRanges) {
    TScrollBar bar;
    bar.SetParams(0, 0, 250000);
    bar.SetLargeChange(40000);
    bar.SetSmallChange(400);
    bar.SetPosition(123456);
    EXPECT_EQ(bar.Max(), 250000);
    EXPECT_EQ(bar.LargeChange(), 40000);
    EXPECT_EQ(bar.SmallChange(), 400);
    EXPECT_EQ(bar.Position(), 123456);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(bar.Position(), 163456);
}

// A scroll bar is a control like the others: a click on it or Tab gives it
// the focus, and its keys then go the way they point: Right and Page Down
// toward the maximum across, Down and Page Down toward it upright, the
// keypad's arrows as the others.
TEST(Controls, ScrollBarTakesTheFocusAndItsKeysStepTheWayTheyPoint) {
    // Each case starts from position 5 on 0..10 with a large change of 2, so a single step gives 4
    // or 6, a page gives 3 or 7, and Home and End give 0 and 10. Shift and the keypad flag do not
    // change the step.
    const struct {
        Qt::Orientation orientation;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int position;
    } cases[] = {
        {Qt::Horizontal, Qt::Key_Right, Qt::NoModifier, 6},
        {Qt::Horizontal, Qt::Key_Left, Qt::NoModifier, 4},
        {Qt::Horizontal, Qt::Key_Right, Qt::KeypadModifier, 6},
        {Qt::Horizontal, Qt::Key_Left, Qt::KeypadModifier, 4},
        {Qt::Horizontal, Qt::Key_Right, Qt::ShiftModifier, 6},
        {Qt::Horizontal, Qt::Key_PageDown, Qt::NoModifier, 7},
        {Qt::Horizontal, Qt::Key_PageUp, Qt::NoModifier, 3},
        {Qt::Horizontal, Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Horizontal, Qt::Key_End, Qt::NoModifier, 10},
        {Qt::Vertical, Qt::Key_Down, Qt::NoModifier, 6},
        {Qt::Vertical, Qt::Key_Up, Qt::NoModifier, 4},
        {Qt::Vertical, Qt::Key_Down, Qt::KeypadModifier, 6},
        {Qt::Vertical, Qt::Key_PageDown, Qt::NoModifier, 7},
        {Qt::Vertical, Qt::Key_PageUp, Qt::NoModifier, 3},
    };
    // Every case is run twice, with the focus reached once by a click and once by Tab from the
    // button.
    for (const bool byTab : {false, true}) {
        for (const auto& c : cases) {
            const std::string name = std::string(byTab ? "Tab, " : "click, ") +
                                     QKeySequence(c.key | c.modifiers).toString().toStdString() +
                                     (c.orientation == Qt::Horizontal ? " across" : " upright");
            SCOPED_TRACE(name);
            // A fresh window for each run, so focus and position never carry over from the run
            // before.
            QWidget window;
            window.resize(240, 240);
            auto* before = new TButton(&window);
            before->SetBounds(10, 10, 80, 25);
            auto* bar = new TScrollBar(&window, c.orientation);
            if (c.orientation == Qt::Horizontal)
                bar->SetBounds(10, 60, 200, 17);
            else
                bar->SetBounds(200, 40, 17, 190);
            bar->SetParams(5, 0, 10);
            bar->SetLargeChange(2);
            // Keyboard focus needs an active window, so the test skips rather than fails on a
            // display that activates none.
            if (!ui_test::Activate(window)) GTEST_SKIP() << "this display activates no windows";
            int changes = 0;
            // The handler is attached after SetParams, so only the key's move is counted, and it
            // must be exactly one.
            bar->OnChange = [&](TObject*) { ++changes; };
            if (byTab) {
                before->setFocus();
                ui_test::ProcessEvents();
                ASSERT_EQ(QApplication::focusWidget(), before);
                // Grabbed before Tab so it can be compared with the bar's look once it has the
                // focus.
                const QImage unfocused = bar->grab().toImage();
                ui_test::KeyToFocus(Qt::Key_Tab);
                // The user sees where the keys go now.
                EXPECT_NE(bar->grab().toImage(), unfocused);
            } else {
                // On the handle, which stands in the middle: the click moves nothing.
                ui_test::Click(*bar);
            }
            // Either way the focus must end on the bar, with the position still at 5 before the
            // key is pressed.
            ASSERT_EQ(QApplication::focusWidget(), bar);
            EXPECT_EQ(bar->Position(), 5);
            ui_test::KeyToFocus(c.key, c.modifiers);
            EXPECT_EQ(bar->Position(), c.position);
            EXPECT_EQ(changes, 1);
        }
    }
}

// Every control that Tab reaches shows that it has the focus, as the scroll
// bar does: reached by Tab from a button above it, it is framed in the
// highlight colour on all four sides, and the frame goes with the focus.
TEST(Controls, EveryControlReachedByTabShowsTheFocus) {
    struct Case {
        // The widget that make returns can be an inner part rather than the control itself: the
        // chosen radio button, the tab bar or the up arrow.
        const char* what;
        // Makes the control on the window at `box`; returns the widget Tab
        // gives the focus to.
        std::function<QWidget*(QWidget& window, const QRect& box)> make;
    };
    // Wraps a maker that needs only the window and places its result at the given box.
    const auto simple = [](auto make) {
        return [make](QWidget& window, const QRect& box) -> QWidget* {
            QWidget* control = make(window);
            control->setGeometry(box);
            return control;
        };
    };
    const Case cases[] = {
        {"button", simple([](QWidget& w) { auto* b = new TButton(&w); b->SetCaption("Select"); return b; })},
        {"speed button", simple([](QWidget& w) {
             auto* b = new TSpeedButton(&w);
             b->SetCaption("&OK");
             b->setToolButtonStyle(Qt::ToolButtonTextOnly);
             return b;
         })},
        {"check box", simple([](QWidget& w) { auto* c = new TCheckBox(&w); c->SetCaption("Auto sort"); return c; })},
        {"radio button", simple([](QWidget& w) { auto* r = new TRadioButton(&w); r->SetCaption("XML"); return r; })},
        {"combo box", simple([](QWidget& w) {
             auto* c = new TComboBox(&w);
             c->AddItem("None");
             c->AddItem("5.0 t");
             c->SetItemIndex(0);
             return c;
         })},
        {"edit", simple([](QWidget& w) { auto* e = new TEdit(&w); e->SetText("7.5,15,30"); return e; })},
        {"memo", simple([](QWidget& w) { auto* m = new TMemo(&w); m->AddLine("a line"); return m; })},
        {"spin edit", simple([](QWidget& w) { auto* s = new TSpinEdit(&w); s->SetRange(2, 24); s->SetValue(8); return s; })},
        {"list box", simple([](QWidget& w) {
             auto* l = new TListBox(&w);
             for (const char* item : {"live", "rp01", "rp02"}) l->AddItem(item);
             return l;
         })},
        {"list view", simple([](QWidget& w) {
             auto* l = new TListView(&w);
             l->AddColumn("Time", 80);
             return l;
         })},
        {"scroll box", simple([](QWidget& w) { return new TScrollBox(&w); })},
        {"radio group choice", [](QWidget& w, const QRect& box) -> QWidget* {
             auto* g = new TRadioGroup(&w);
             g->AddItem("Stable");
             g->AddItem("Testing");
             g->SetItemIndex(0);
             // The box is made 40 pixels taller to fit two choices. The expected stop is button 0,
             // the chosen one.
             g->setGeometry(box.adjusted(0, 0, 0, 40));
             return g->Button(0);
         }},
        {"page control tabs", [](QWidget& w, const QRect& box) -> QWidget* {
             auto* p = new TPageControl(&w);
             p->AddPage("&Main");
             p->AddPage("&Log");
             // Made taller to leave room for the pages. Tab is expected to reach the tab bar, not
             // the page control.
             p->setGeometry(box.adjusted(0, 0, 0, 60));
             return p->tabBar();
         }},
        {"up-down arrow", [](QWidget& w, const QRect& box) -> QWidget* {
             auto* u = new TUpDown(&w);
             // The arrow keeps a fixed 20 by 40 size at the box's corner instead of filling the
             // box.
             u->setGeometry(box.x(), box.y(), 20, 40);
             return u->UpButton();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(260, 200);
        auto* before = new TButton(&window);
        before->SetCaption("Before");
        before->SetBounds(10, 10, 80, 25);
        // The box lies below the Before button, so a single Tab goes from Before to this control.
        QWidget* control = c.make(window, QRect(10, 60, 160, 60));
        if (!ui_test::Activate(window)) GTEST_SKIP() << "this display activates no windows";
        before->setFocus();
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), before);
        const QImage unfocused = Grab(*control);
        ui_test::KeyToFocus(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
        const QImage focused = Grab(*control);
        EXPECT_NE(focused, unfocused);
        // A frame the user sees: the highlight on every side.
        const TColor highlight = FromQColor(control->palette().color(QPalette::Active, QPalette::Highlight));
        const int w = focused.width(), h = focused.height();
        // One pixel in from each edge at the midpoint of that side; for a 160 by 60 control these
        // are (1,30), (158,30), (80,1) and (80,58). Each must be the highlight colour when focused
        // and must not be before.
        const QPoint sides[] = {{1, h / 2}, {w - 2, h / 2}, {w / 2, 1}, {w / 2, h - 2}};
        for (const QPoint& at : sides) {
            EXPECT_EQ(PixelAt(focused, at.x(), at.y()), highlight) << at.x() << "," << at.y();
            EXPECT_NE(PixelAt(unfocused, at.x(), at.y()), highlight) << at.x() << "," << at.y();
        }
        // Not Shift+Tab: a memo takes it as text.
        before->setFocus();
        ui_test::ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), before);
        // The image must match the unfocused grab exactly, not just lose the highlight at the four
        // points.
        EXPECT_EQ(Grab(*control), unfocused) << "the frame goes with the focus";
    }
}

// Tab into a group of choices stops at the chosen one, wherever it stands
// and however it was chosen, so that Space there leaves the choice as it
// is; the arrows choose another, which Tab then comes back to.  While none
// is chosen Tab stops at the first.  Radio buttons of their own on one
// parent (the FFT filter's LP and HP) go by the same rule.
TEST(Controls, TabIntoAGroupOfChoicesStopsAtTheChosenOne) {
    struct Case {
        const char* what;
        int chosen;  // -1: none
    };
    const Case cases[] = {{"second of two chosen", 1}, {"first chosen", 0}, {"none chosen", -1}, {"third of three", 2}};
    // The same cases run on a TRadioGroup and on three loose radio buttons sharing the window as
    // parent.
    for (const bool group : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(group ? "radio group, " : "radio buttons, ") + c.what);
            QWidget window;
            window.resize(300, 200);
            auto* before = new TButton(&window);
            before->SetCaption("Before");
            before->SetBounds(10, 10, 80, 25);
            std::vector<QRadioButton*> choices;
            QWidget* holder = &window;
            TRadioGroup* radios = nullptr;
            if (group) {
                radios = new TRadioGroup(&window);
                for (const char* caption : {"XML", "NTVD", "Other"}) radios->AddItem(caption);
                radios->setGeometry(10, 50, 200, 100);
                for (int i = 0; i < radios->ItemCount(); ++i) choices.push_back(radios->Button(i));
                holder = radios;
            } else {
                for (const char* caption : {"LP", "HP", "BP"}) {
                    auto* choice = new TRadioButton(&window);
                    choice->SetCaption(caption);
                    choice->SetBounds(10, 50 + 30 * static_cast<int>(choices.size()), 55, 25);
                    choices.push_back(choice);
                }
            }
            auto* after = new TButton(&window);
            after->SetCaption("After");
            after->SetBounds(10, 160, 80, 25);
            // The choice is made before the window is shown, so it is already in force when Tab
            // first arrives.
            if (c.chosen >= 0) choices[c.chosen]->setChecked(true);
            if (!ui_test::Activate(window)) GTEST_SKIP() << "this display activates no windows";
            before->setFocus();
            ui_test::ProcessEvents();
            // Returns the first checked choice, or -1 when none is checked.
            const auto index = [&] {
                for (std::size_t i = 0; i < choices.size(); ++i)
                    if (choices[i]->isChecked()) return static_cast<int>(i);
                return -1;
            };
            // With none chosen, max(-1, 0) = 0, so Tab is expected to stop at the first choice.
            const QWidget* stop = choices[std::max(c.chosen, 0)];
            ui_test::KeyToFocus(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), stop) << holder->objectName().toStdString();
            ui_test::KeyToFocus(Qt::Key_Space);
            EXPECT_EQ(index(), std::max(c.chosen, 0)) << "Space on the chosen one keeps the choice";
            ui_test::KeyToFocus(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), after) << "one stop for the whole group";

            // Another choice by the arrows, then back by Shift+Tab: to it.
            ui_test::KeyToFocus(Qt::Key_Backtab);
            ASSERT_EQ(QApplication::focusWidget(), stop);
            // Moves to the next choice in turn. From the third (chosen 2) it wraps to 0, which
            // takes two Up presses; from 0 or 1 a single Down moves one further.
            const int next = (std::max(c.chosen, 0) + 1) % 3;
            ui_test::KeyToFocus(next == 0 ? Qt::Key_Up : Qt::Key_Down);
            if (next == 0) ui_test::KeyToFocus(Qt::Key_Up);  // from the third, two up
            EXPECT_EQ(index(), next);
            ui_test::KeyToFocus(Qt::Key_Tab);
            // Leaving the group and coming back must land on the choice the arrows just made, not
            // on the earlier stop.
            ui_test::KeyToFocus(Qt::Key_Backtab);
            EXPECT_EQ(QApplication::focusWidget(), choices[next]);

            // Chosen by the program while the focus is elsewhere, or by a
            // click that is taken back: Tab goes to the choice in force.
            before->setFocus();
            // The program picks the third choice, or the first if the third was chosen. For the
            // group, SetItemIndex(1) then overrides that, so the expected stop is read back
            // through index().
            choices[c.chosen == 2 ? 0 : 2]->setChecked(true);
            if (radios) radios->SetItemIndex(1);
            ui_test::ProcessEvents();
            ui_test::KeyToFocus(Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), choices[index()]);
        }
    }
}

// Alt and a menu's letter open the menu wherever the focus is in the
// window, even where a tab or a button underlines the same letter; that
// tab and that button stay as they were.  A letter no menu has is still the
// control's.
TEST(Controls, AMenusLetterOpensItBeforeAControlsSameLetter) {
    QWidget window;
    window.resize(400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QMenuBar(&window);
    layout->setMenuBar(bar);
    auto* save = bar->addMenu("S&ave");
    save->addAction("&Changes");
    auto* tools = bar->addMenu("&Tools");
    tools->addAction("&Options");
    auto* pages = new TPageControl(&window);
    layout->addWidget(pages);
    TTabSheet* main = pages->AddPage("&Main");
    pages->AddPage("&Traffic");
    pages->AddPage("&Log");
    auto* axle = new TSpeedButton(main);
    axle->SetCaption("&Axle");
    axle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    axle->setGeometry(10, 10, 60, 25);
    int axleClicks = 0;
    axle->OnClick = [&](TObject*) { ++axleClicks; };
    auto* edit = new TEdit(main);
    edit->setGeometry(10, 50, 100, 25);
    // The checks below depend on this call on the bar, which is made before the window is
    // activated.
    MenuLettersFirst(bar);
    if (!ui_test::Activate(window)) GTEST_SKIP() << "this display activates no windows";

    // The focus is tried on a button whose letter clashes with a menu, on an edit, and on the tab
    // bar, whose Traffic tab clashes with Tools.
    for (QWidget* focus : std::vector<QWidget*>{axle, edit, pages->tabBar()}) {
        // A is both Save's letter and the button's, and T is both Tools' letter and the Traffic
        // tab's.
        for (const auto& [key, menu] : {std::pair{Qt::Key_A, save}, std::pair{Qt::Key_T, tools}}) {
            SCOPED_TRACE(focus->metaObject()->className() + std::string(" ") + menu->title().toStdString());
            focus->setFocus(Qt::TabFocusReason);
            ui_test::ProcessEvents();
            ASSERT_EQ(QApplication::focusWidget(), focus);
            ui_test::KeyToFocus(key, Qt::AltModifier);
            EXPECT_TRUE(menu->isVisible());
            EXPECT_EQ(QApplication::activePopupWidget(), menu);
            // Its first item is the one Enter would choose.
            EXPECT_EQ(menu->activeAction(), menu->actions().front());
            // Once the menu is closed, neither the tab page nor the button may have reacted to the
            // same letter.
            menu->close();
            ui_test::ProcessEvents();
            EXPECT_EQ(pages->currentIndex(), 0);
            EXPECT_EQ(axleClicks, 0);
        }
    }
    // A disabled menu keeps its letter: nothing opens and the button stays
    // unpressed, however the bar passes on a key it does not take.
    save->menuAction()->setEnabled(false);
    // With Save disabled, Alt+A must not reach the button or the tabs either.
    for (QWidget* focus : std::vector<QWidget*>{axle, edit}) {
        focus->setFocus(Qt::TabFocusReason);
        ui_test::ProcessEvents();
        ui_test::KeyToFocus(Qt::Key_A, Qt::AltModifier);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(axleClicks, 0);
        EXPECT_EQ(pages->currentIndex(), 0);
    }
    save->menuAction()->setEnabled(true);
    // L is no menu's: it shows the Log tab.
    axle->setFocus();
    // Only the Log tab has L, so the letter goes to the control and shows page 2.
    ui_test::KeyToFocus(Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(Controls, HintsSplitIntoToolTipAndLongHint) {
    // The text before '|' is the short hint, used as the tooltip, and the text after it is the
    // long hint. Text without a bar serves whole as the long hint.
    EXPECT_EQ(GetShortHint("Apply|Apply filter"), "Apply");
    EXPECT_EQ(GetLongHint("Apply|Apply filter"), "Apply filter");
    EXPECT_EQ(GetShortHint("|Double-click to expand/contract"), "");
    EXPECT_EQ(GetLongHint("|Double-click to expand/contract"), "Double-click to expand/contract");
    EXPECT_EQ(GetLongHint("plain"), "plain");

    QWidget window;
    // The status bar on the window shows the long hint of whichever widget gets an enter event.
    TStatusBar status(&window);
    TGroupBox box(&window);
    box.SetHint("|Double-click to expand/contract");
    TButton apply(&box);
    apply.SetHint("Apply|Apply filter");
    // With no hint of its own, inner shows its box's long hint, while the window, which has none,
    // shows "".
    TButton inner(&box);  // no hint of its own: the box's
    EXPECT_EQ(apply.toolTip().toStdString(), "Apply");
    EXPECT_EQ(apply.Hint(), "Apply|Apply filter");

    const std::pair<QWidget*, std::string> cases[] = {
        {&apply, "Apply filter"}, {&inner, "Double-click to expand/contract"}, {&window, ""}};
    for (const auto& [widget, text] : cases) {
        // The enter event is sent directly, so no real pointer is needed.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(widget, &enter);
        EXPECT_EQ(status.SimpleText(), text);
    }
    // With AutoHint off, the status bar stays at "" when the button is entered.
    status.AutoHint = false;
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&apply, &enter);
    EXPECT_EQ(status.SimpleText(), "");
}

TEST(Controls, CommonPropertiesAndCaptions) {
    TLabel label;
    label.Tag = 3;
    label.SetCaption("&Lane:");
    label.SetColor(clYellow);
    label.SetFontColor(clRed);
    label.SetFontStyle(fsBold);
    label.SetAlignment(taRightJustify);
    label.resize(60, 20);
    EXPECT_EQ(label.Caption(), "&Lane:");
    // Caption keeps the ampersand, while the shown text drops it.
    EXPECT_EQ(label.text().toStdString(), "Lane:");
    for (const auto& [caption, shown] : std::vector<std::pair<std::string, std::string>>{
             {"&&Filter", "&Filter"}, {"A&&B &x", "A&B x"}, {"end&", "end"}, {"", ""}})
        EXPECT_EQ(ShownCaption(caption).toStdString(), shown) << caption;
    EXPECT_EQ(label.Tag, 3);
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    const QImage shown = Grab(label);
    // The corner pixel shows the background colour. Red is searched for across the whole image,
    // since where the text is drawn depends on the font.
    EXPECT_EQ(PixelAt(shown, 1, 1), clYellow);
    bool red = false;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) red = red || PixelAt(shown, x, y) == clRed;
    EXPECT_TRUE(red);

    TButton button;
    button.SetCaption("&Apply");
    // A button keeps the '&' in its text, because the button itself draws the underlined letter.
    EXPECT_EQ(button.text().toStdString(), "&Apply");
    TPanel panel;
    panel.SetCaption("Filter");
    panel.SetHeight(41);
    EXPECT_EQ(panel.Caption(), "Filter");
    EXPECT_EQ(panel.height(), 41);
}

TEST(Controls, LabelAndPanelMouseEvents) {
    TLabel label;
    label.resize(60, 20);
    std::vector<std::string> log;
    label.OnClick = [&](TObject*) { log.push_back("click"); };
    label.OnDblClick = [&](TObject*) { log.push_back("dblclick"); };
    label.OnMouseUp = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
        // The button and the shift flag are written as numbers: the left button is 0 and the right
        // is 1, and the shift bit is 1 when Shift is held.
        log.push_back("up " + std::to_string(b) + " " + std::to_string(s & ssShift) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 4));
    QTest::mouseClick(&label, Qt::RightButton, Qt::ShiftModifier, QPoint(5, 6));
    QTest::mouseDClick(&label, Qt::LeftButton, {}, QPoint(1, 1));
    // The double click may add further entries, so only the first three are checked by position
    // and the double click only by presence.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "click");
    EXPECT_EQ(log[1], "up 0 0 3,4");
    EXPECT_EQ(log[2], "up 1 1 5,6");
    EXPECT_NE(std::find(log.begin(), log.end(), "dblclick"), log.end());

    TPanel panel;
    TGroupBox group;
    int doubles = 0;
    // The chained assignment gives both controls the same handler, so both double clicks add to
    // one count.
    panel.OnDblClick = group.OnDblClick = [&](TObject*) { ++doubles; };
    QTest::mouseDClick(&panel, Qt::LeftButton);
    QTest::mouseDClick(&group, Qt::LeftButton);
    EXPECT_EQ(doubles, 2);
}

TEST(Controls, ScrollBoxTakesChildrenAtRunTime) {
    TScrollBox box;
    box.resize(160, 100);
    box.show();
    for (int n = 0; n < 20; ++n) {
        auto* check = new TCheckBox(box.Content());
        check->SetCaption("cb" + std::to_string(n));
        // Rows are placed relative to the current scroll offset, which is 0 here.
        check->SetBounds(0, n * 14 - box.VertPosition(), 140, 13);
        check->show();
    }
    box.Realign();
    // After Realign the content reaches the last row's bottom: 19 * 14 + 13 = 279.
    EXPECT_EQ(box.Content()->height(), 19 * 14 + 13);
    // The content is taller than the visible area, which is what lets SetVertPosition(50) take
    // effect.
    EXPECT_LT(box.ClientHeight(), box.Content()->height());
    box.SetVertPosition(50);
    EXPECT_EQ(box.VertPosition(), 50);
}

TEST(Controls, SplitterKeepsItsMinimumAndReportsMoves) {
    TSplitter splitter(Qt::Horizontal);
    splitter.resize(300, 100);
    auto* left = new QWidget;
    auto* right = new QWidget;
    splitter.AddPane(left);
    splitter.AddPane(right);
    splitter.SetMinSize(50);
    splitter.show();
    int moves = 0;
    splitter.OnMoved = [&](TObject*) { ++moves; };
    // Asking for 10 pixels must still leave the first pane at the minimum of 50.
    splitter.setSizes({10, 290});
    EXPECT_GE(splitter.sizes()[0], 50);
    EXPECT_FALSE(splitter.childrenCollapsible());
    // Drag the handle.
    QSplitterHandle* handle = splitter.handle(1);
    const QPoint start(handle->width() / 2, 50);
    // A synthetic press, move and release on the handle drags it 40 pixels to the right. At least
    // one OnMoved is expected from it.
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &press);
    const QPoint to(start.x() + 40, 50);
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, {}, {});
    QApplication::sendEvent(handle, &release);
    EXPECT_GE(moves, 1);
}

TEST(Controls, ImageStretchesProportionally) {
    struct Case {
        bool stretch, proportional;
        TRect red;
    };
    // A 10 by 5 picture in a 40 by 40 image. Without stretching it stays at 10 by 5. Stretching
    // fills all 40 by 40. Stretching in proportion scales both sides by 4, giving 40 by 20.
    const Case cases[] = {
        {false, false, Rect(0, 0, 10, 5)},
        {true, false, Rect(0, 0, 40, 40)},
        {true, true, Rect(0, 0, 40, 20)},
    };
    for (const Case& c : cases) {
        TImage image;
        image.resize(40, 40);
        image.Stretch = c.stretch;
        image.Proportional = c.proportional;
        image.Picture.SetSize(10, 5);
        image.Picture.Canvas().Brush.Color = clRed;
        image.Picture.Canvas().FillRect(Rect(0, 0, 10, 5));
        const QImage shown = Grab(image);
        // The last pixel inside the red area must be red, and the first one past its right and
        // bottom edges must not be, unless that edge is the image's own.
        EXPECT_EQ(PixelAt(shown, c.red.Right - 1, c.red.Bottom - 1), clRed);
        if (c.red.Right < 40) {
            EXPECT_NE(PixelAt(shown, c.red.Right, 0), clRed);
        }
        if (c.red.Bottom < 40) {
            EXPECT_NE(PixelAt(shown, 0, c.red.Bottom), clRed);
        }
    }
}

TEST(Controls, UpDownMemoAndPages) {
    TUpDown updown;
    updown.Tag = 1000;
    std::vector<TUDBtnType> clicks;
    updown.OnClick = [&](TObject* sender, TUDBtnType button) {
        EXPECT_EQ(static_cast<TUpDown*>(sender)->Tag, 1000);
        clicks.push_back(button);
    };
    updown.UpButton()->click();
    updown.DownButton()->click();
    // The up button reports btNext and the down button btPrev.
    EXPECT_EQ(clicks, (std::vector<TUDBtnType>{btNext, btPrev}));

    TMemo memo;
    memo.AddLine("first");
    memo.AddLine("second");
    EXPECT_EQ(memo.LineCount(), 2);
    // Lines are joined with '\n', with none after the last.
    EXPECT_EQ(memo.Text(), "first\nsecond");
    memo.ClearLines();
    EXPECT_EQ(memo.LineCount(), 0);

    // A page's children move to another parent (the docking page control).
    TPageControl pages;
    TTabSheet* page = pages.AddPage("Log");
    auto* child = new TLabel(page);
    QWidget floating;
    // Moving every direct child away leaves the page empty but still the page control's only page.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->setParent(&floating);
    EXPECT_EQ(child->parentWidget(), &floating);
    EXPECT_TRUE(page->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(pages.PageCount(), 1);
    EXPECT_EQ(pages.Page(0), page);
}

TEST(Controls, LabeledEditKeepsItsLabelAbove) {
    QWidget form;
    form.resize(200, 100);
    TLabeledEdit edit(&form);
    edit.EditLabel()->setText("Cut-off (Hz)");
    edit.SetBounds(10, 50, 80, 21);
    form.show();
    const QRect label = edit.EditLabel()->geometry();
    // The label lines up with the edit's left edge and ends above its top, and it follows the edit
    // when the edit moves.
    EXPECT_EQ(label.left(), 10);
    EXPECT_LT(label.bottom(), 50);
    edit.move(20, 70);
    EXPECT_EQ(edit.EditLabel()->x(), 20);
    EXPECT_LT(edit.EditLabel()->geometry().bottom(), 70);
    int changes = 0;
    edit.OnChange = [&](TObject*) { ++changes; };
    edit.SetText("5");
    EXPECT_EQ(changes, 1);
}

// The label is owned with the edit however the edit was made or goes.
TEST(Controls, LabeledEditTakesItsLabelWithIt) {
    {
        auto* edit = new TLabeledEdit;
        const QPointer<QLabel> label = edit->EditLabel();
        ASSERT_FALSE(label.isNull());
        delete edit;
        // The QPointer turns null once the label is deleted, which shows that deleting the edit
        // took the label with it.
        EXPECT_TRUE(label.isNull());
    }
    {
        QWidget form;
        auto* edit = new TLabeledEdit(&form);
        const QPointer<QLabel> label = edit->EditLabel();
        // With a form, the label is the form's child rather than the edit's, yet deleting the edit
        // still deletes it and leaves no label on the form.
        EXPECT_EQ(label->parentWidget(), &form);
        delete edit;
        EXPECT_TRUE(label.isNull());
        EXPECT_TRUE(form.findChildren<QLabel*>().isEmpty());
    }
    {
        // The form's own clean-up deletes edit and label once each.
        QPointer<QLabel> label;
        {
            QWidget form;
            label = (new TLabeledEdit(&form))->EditLabel();
        }
        // Destroying the form deletes both edit and label, with the label deleted only once.
        EXPECT_TRUE(label.isNull());
    }
    {
        // A label deleted first leaves the edit safe to delete.
        auto* edit = new TLabeledEdit;
        delete edit->EditLabel();
        // Once the label is gone, EditLabel() reports null rather than a dangling pointer.
        EXPECT_EQ(edit->EditLabel(), nullptr);
        delete edit;
    }
}

// The label follows the edit above it or, when asked, on its left.
TEST(Controls, LabeledEditPlacesItsLabelAboveOrOnTheLeft) {
    QWidget form;
    form.resize(300, 100);
    auto* edit = new TLabeledEdit(&form);
    edit->EditLabel()->setText("Filter (PCRE)");
    form.show();
    edit->setGeometry(150, 40, 100, 21);
    const QRect above = edit->EditLabel()->geometry();
    EXPECT_EQ(above.left(), 150);
    // There is a gap of 3 pixels: QRect's bottom is top + height - 1, so the label's last row is
    // 40 - 3 - 1 = 36.
    EXPECT_EQ(above.bottom(), 40 - 3 - 1);
    edit->SetLabelPosition(lpLeft);
    edit->move(160, 50);
    const QRect left = edit->EditLabel()->geometry();
    // On the left the same gap gives a right edge of 156. The label is centred on the edit's
    // middle, 50 + 10.5, to within one pixel.
    EXPECT_EQ(left.right(), 160 - 3 - 1);
    EXPECT_NEAR(left.top() + left.height() / 2.0, 50 + 21 / 2.0, 1.0);
}

// A painted control without a native widget must still take a hint, a tooltip and a Tag like the
// others.
TEST(Controls, PaintedControlsHaveTheCommonProperties) {
    QWidget window;
    TStatusBar status(&window);
    TGraphicControl graph(&window);
    graph.Tag = 4;
    graph.SetHint("XY|Signal graph");
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&graph, &enter);
    EXPECT_EQ(status.SimpleText(), "Signal graph");
    EXPECT_EQ(graph.toolTip().toStdString(), "XY");
    EXPECT_EQ(graph.Tag, 4);
}

}  // namespace ui_stdctrls_test
