/*
 * Drives the form, action, balloon-hint and dialogue layer under Qt with real widgets, QTest
 * events and timers. Modal tests queue their steps with Later before ShowModal starts its loop, so
 * each step runs inside that loop and ends it by setting a modal result or closing the form. Key
 * tests track the order in which application filters, the form's preview handlers and the focused
 * control see a key, and which handler consumes it. Dialogue tests run against a ScopedRecording
 * that answers message boxes and prompts from queues and records what was asked.
 */
#include "platform/ui/ui_forms.h"
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace ui_forms_test {

using namespace ui;
using ui_test::ScopedRecording;

namespace {

// Runs f once the modal loop is running; a deadline ends the loop in any case.
void Later(TForm& form, std::function<void()> f) {
    // A zero delay fires on the first pass of the event loop, which is the one ShowModal runs, so
    // f acts on a form already shown modally. Both timers use the form as context, so Qt drops
    // them when the form is destroyed and the deadline cannot fire on a later test's form.
    QTimer::singleShot(0, &form, std::move(f));
    // Without this deadline, a step that fails to end the loop would hang the run; with it,
    // mrAbort shows up as a failed expectation.
    QTimer::singleShot(5000, &form, [&form] { form.SetModalResult(mrAbort); });
}

}  // namespace

TEST(Forms, ShownModallyReturnsTheModalResult) {
    {
        TForm form;
        Later(form, [&] { form.SetModalResult(mrOk); });
        EXPECT_EQ(form.ShowModal(), mrOk);
        EXPECT_EQ(mrOk, 1);
    }
    {
        TForm form;
        // The form owns the button and deletes it. A button with a ModalResult runs OnClick and
        // also ends the modal loop with that result; the count shows OnClick ran exactly once.
        auto* ok = new TButton(&form);
        ok->ModalResult = mrOk;
        int clicks = 0;
        ok->OnClick = [&](TObject*) { ++clicks; };
        Later(form, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        EXPECT_EQ(form.ShowModal(), mrOk);
        EXPECT_EQ(clicks, 1);
    }
    {
        TForm form;
        // Closing with no modal result set makes ShowModal report mrCancel.
        Later(form, [&] { form.close(); });
        EXPECT_EQ(form.ShowModal(), mrCancel);
    }
    {
        TForm form;
        Later(form, [&] {
            // mrNone does not end the loop, so ShowModal returns the later mrYes.
            form.SetModalResult(mrNone);  // nothing
            form.SetModalResult(mrYes);
        });
        EXPECT_EQ(form.ShowModal(), mrYes);
    }
}

TEST(Forms, KeyPreviewSeesEscapeBeforeTheControls) {
    // Runs the same scenario with preview on and then off, on a fresh form each time.
    for (const bool preview : {true, false}) {
        TForm form;
        auto* edit = new TEdit(&form);
        form.KeyPreview = preview;
        std::vector<int> down, up;
        form.OnKeyDown = [&](TObject*, int& key, TShiftState) { down.push_back(key); };
        form.OnKeyUp = [&](TObject* sender, int& key, TShiftState) {
            up.push_back(key);
            // Closing from OnKeyUp ends the modal loop with mrCancel, as closing does in the first
            // test.
            if (key == VK_ESCAPE) static_cast<TForm*>(sender)->close();
        };
        Later(form, [&] {
            edit->setFocus();
            // If no widget holds focus, which can happen when the window is never activated, the
            // key goes straight to the edit.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : edit, Qt::Key_Escape);
            if (!preview) form.SetModalResult(mrIgnore);  // Escape alone does not close it
        });
        const TModalResult result = form.ShowModal();
        if (preview) {
            EXPECT_EQ(result, mrCancel);
            EXPECT_EQ(down, (std::vector<int>{VK_ESCAPE}));
            EXPECT_EQ(up, (std::vector<int>{VK_ESCAPE}));
        } else {
            EXPECT_EQ(result, mrIgnore);
            EXPECT_TRUE(down.empty());
        }
    }
}

// Records the keys an object sees, as "who:key"; takes those of `taken`.
struct KeyWatch : QObject {
    // seen is held by reference, so it must outlive the watcher. taken is compared with the Qt key
    // code, and its default of 0 matches none of the keys these tests send.
    KeyWatch(std::string who, std::vector<std::string>& seen, int taken = 0)
        : who(std::move(who)), seen(seen), taken(taken) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A letter's Qt key code equals its upper-case ASCII value, so char(key) prints "A" for
        // Qt::Key_A. F5 is spelled out because its code is not a printable character.
        seen.push_back(who + ":" + (key == Qt::Key_F5 ? std::string("F5") : std::string(1, char(key))));
        // Returning true stops Qt from delivering this press any further.
        return key == taken;
    }
    std::string who;
    std::vector<std::string>& seen;
    int taken;
};

// As Qt delivers a key: the application's filters first (one may take it,
// as a wait that holds the windows does), then the form's preview, once,
// then the control's own filter; a key the preview consumes goes no further.
TEST(Forms, KeyPreviewComesAfterTheApplicationFiltersOnceAndBeforeTheControl) {
    TForm form;
    auto* edit = new TEdit(&form);
    form.KeyPreview = true;
    std::vector<std::string> seen;
    form.OnKeyDown = [&](TObject*, int& key, TShiftState) {
        seen.push_back("form:" + (key == VK_F5 ? std::string("F5") : std::string(1, char(key))));
        // Setting key to 0 in the preview consumes the press, so the edit never sees Q.
        if (key == 'Q') key = 0;
    };
    KeyWatch application("app", seen, Qt::Key_T);
    KeyWatch control("edit", seen);
    form.show();
    edit->setFocus();
    // The application filter is installed after show and setFocus, so it records only the presses
    // sent below. It is removed before it goes out of scope.
    qApp->installEventFilter(&application);
    edit->installEventFilter(&control);
    // Trace: A passes through all three and types 'a'. The application filter takes T. The preview
    // clears Q. F5 reaches the edit, which leaves it unhandled, so Qt resends it to the parent;
    // the application filter sees it again, but the preview does not.
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_T, Qt::Key_Q, Qt::Key_F5}) QTest::keyClick(edit, key);
    qApp->removeEventFilter(&application);
    // F5, which the control leaves to its parents, is previewed once.
    EXPECT_EQ(seen, (std::vector<std::string>{"app:A", "form:A", "edit:A", "app:T", "app:Q", "form:Q", "app:F5",
                                              "form:F5", "edit:F5", "app:F5"}));
    // Only A got through to the edit, so it holds one lower-case character.
    EXPECT_EQ(edit->Text(), "a");
}

TEST(Forms, KeyPressSeesTypedCharactersAndConsumesWhatItClears) {
    TForm form;
    auto* edit = new TEdit(&form);
    form.KeyPreview = true;
    std::vector<int> down, up;
    std::vector<char> pressed;
    form.OnKeyDown = [&](TObject*, int& key, TShiftState) {
        down.push_back(key);
        if (key == 'Q') key = 0;  // consumed before it types anything
    };
    form.OnKeyPress = [&](TObject* sender, char& key) {
        EXPECT_EQ(sender, &form);
        pressed.push_back(key);
        // Clearing the character stops it from being typed, while key-down and key-up still fire
        // for that key.
        if (key == 'x' || key == '\r') key = 0;
    };
    form.OnKeyUp = [&](TObject*, int& key, TShiftState) { up.push_back(key); };
    form.show();
    edit->setFocus();
    // Trace: 'a' is typed; 'x' is cleared in OnKeyPress; 'y' is typed; 'q' is consumed in
    // OnKeyDown, so OnKeyPress never sees it. Return then sends '\r', which is also cleared, and
    // F5 types no character, so the edit keeps "ay".
    QTest::keyClicks(edit, "axyq");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_F5);
    EXPECT_EQ(edit->Text(), "ay");
    EXPECT_EQ(pressed, (std::vector<char>{'a', 'x', 'y', '\r'}));
    EXPECT_EQ(down, (std::vector<int>{'A', 'X', 'Y', 'Q', VK_RETURN, VK_F5}));
    // Key-up fires for every key, including the Q whose key-down was consumed.
    EXPECT_EQ(up, down);
    EXPECT_EQ(VK_F5, 116);
    // With Alt alone a letter is a menu's or a control's key, not a typed
    // character; with Ctrl too (AltGr) it types one.
    QTest::keyClick(edit, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::AltModifier | Qt::ControlModifier);
    // (The modifier keys come down too, as the keyboard sends them.)
    EXPECT_NE(std::find(down.begin(), down.end(), 'B'), down.end());
    EXPECT_EQ(down.back(), 'C');
    EXPECT_EQ(pressed, (std::vector<char>{'a', 'x', 'y', '\r', 'c'}));
}

TEST(Forms, ToolWindowMinimumSizeAndDeferredRelease) {
    // Allocated on the heap because Release deletes the form itself.
    auto* form = new TForm;
    form->SetSizeToolWin();
    form->SetMinSize(300, 200);
    form->SetCaption("FFT filter");
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(form->minimumSize(), QSize(300, 200));
    EXPECT_EQ(form->windowTitle().toStdString(), "FFT filter");
    // The minimum size clamps this resize, so the width stays at least 300.
    form->resize(100, 100);
    EXPECT_GE(form->width(), 300);
    QPointer<TForm> alive(form);
    // Release posts a deferred delete instead of deleting at once. The QPointer turns null only
    // once the form is really gone.
    form->Release();
    EXPECT_FALSE(alive.isNull());  // still there while its events run
    // Processing only DeferredDelete events runs the posted deletion without spinning the full
    // event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST(Actions, ShortcutsActOnlyWhileTheListIsNormal) {
    TForm form;
    // Both actions below take the list as parent, and Actions() reports the two of them at the
    // end.
    TActionList list(&form);
    TAction save(&list, "actSave");
    save.SetCaption("&Save");
    // ShortCut combines a key with a shift state, and shortcut() exposes the result as a
    // QKeySequence, as the checks below confirm.
    save.SetShortCut(ShortCut('S', ssCtrl));
    TAction adjust(&list, "actAdjDel");
    adjust.SetShortCut(ShortCut('D', ssCtrl | ssAlt));
    std::vector<std::string> executed;
    const TNotifyEvent handler = [&](TObject* sender) {
        // One handler tells its senders apart by identity and by name.
        EXPECT_TRUE(sender == &save || sender == &adjust);
        executed.push_back(static_cast<TAction*>(sender)->Name());
    };
    save.OnExecute = adjust.OnExecute = handler;
    EXPECT_EQ(save.shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(adjust.shortcut(), QKeySequence("Ctrl+Alt+D"));
    EXPECT_EQ(save.Caption(), "&Save");

    form.show();
    QApplication::setActiveWindow(&form);
    // Qt delivers window shortcuts only to an active window, so on a display that activates no
    // windows the test is skipped rather than failed.
    if (!QTest::qWaitForWindowActive(&form)) GTEST_SKIP() << "this display activates no windows";
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_S);  // no Ctrl: nothing
    EXPECT_EQ(executed, (std::vector<std::string>{"actSave", "actAdjDel"}));

    // While the list is suspended, neither the shortcut nor a direct Execute runs OnExecute, and
    // Execute reports false.
    list.State = asSuspended;
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(executed.size(), 2u);

    list.State = asNormal;
    // Back in asNormal, a direct Execute runs the shared handler and returns true.
    EXPECT_TRUE(adjust.Execute());
    EXPECT_EQ(executed.back(), "actAdjDel");
    EXPECT_EQ(list.Actions().size(), 2u);
}

TEST(BalloonHint, ShowsAfterTheDelayAndHidesAfterTheTimeOut) {
    TBalloonHint hint;
    hint.Title = "Invalid value";
    hint.Description = "Example: 12.5";
    // Delay postpones showing, so the hint is not yet visible straight after ShowHint. HideAfter
    // later hides it with no further call.
    hint.Delay = 30;
    hint.HideAfter = 100;
    hint.ShowHint(QPoint(40, 50));
    EXPECT_FALSE(hint.Showing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hint.Showing(); }, 2000));
    EXPECT_EQ(hint.Window()->pos(), QPoint(40, 50));
    // The hint window is a label whose text is the title and the description joined by a newline.
    const std::string text = static_cast<QLabel*>(hint.Window())->text().toStdString();
    EXPECT_EQ(text, "Invalid value\nExample: 12.5");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hint.Showing(); }, 2000));

    // With HideAfter at -1 the test ends the hint itself, and HideHint takes effect at once.
    hint.HideAfter = -1;
    hint.Delay = 0;
    hint.ShowHint(QPoint(1, 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hint.Showing(); }, 2000));
    hint.HideHint();
    EXPECT_FALSE(hint.Showing());
}

TEST(Dialogues, GoThroughTheDesktopServices) {
    ScopedRecording recording;
    // Each dialogue consumes the next queued answer in turn.
    recording->answers = {mrOk, mrCancel, mrYes};
    EXPECT_TRUE(ConfirmOk("Save changes?", "Confirm"));
    EXPECT_FALSE(ConfirmOk("Save changes?", "Confirm"));
    // mrYes, like mrCancel, makes ConfirmOk false; only mrOk counts as confirmation.
    EXPECT_FALSE(ConfirmOk("Save changes?", "Confirm"));  // anything but OK is Cancel
    ASSERT_EQ(recording->messages.size(), 3u);
    EXPECT_EQ(recording->messages[0].buttons, mbOK | mbCancel);
    EXPECT_EQ(recording->messages[0].type, mtConfirmation);

    ErrorBox("Could not open", "Error");
    EXPECT_EQ(recording->messages.back().type, mtError);
    EXPECT_EQ(recording->messages.back().buttons, mbOK);
    ShowMessage("Done");
    EXPECT_EQ(recording->messages.back().text, "Done");
    Beep();
    EXPECT_EQ(recording->beeps, 1);

    std::string value = "old";
    // No input is queued, so the prompt counts as cancelled and value keeps its old text.
    EXPECT_FALSE(InputQuery("Vehicle", "Class:", value));
    EXPECT_EQ(value, "old");
    recording->inputs = {"113"};
    EXPECT_TRUE(InputQuery("Vehicle", "Class:", value));
    EXPECT_EQ(value, "113");

    recording->inputs = {"/tmp/photo.jpg"};
    std::string file;
    // The chosen file name comes from the queued input, and the request is recorded as it was
    // passed.
    EXPECT_TRUE(PromptForSave({"Save to jpg", "jpg", "JPEG|*.jpg", "20100304_123456.jpg"}, file));
    EXPECT_EQ(file, "/tmp/photo.jpg");
    ASSERT_EQ(recording->saveRequests.size(), 1u);
    EXPECT_EQ(recording->saveRequests[0].DefaultExt, "jpg");
    EXPECT_EQ(recording->saveRequests[0].FileName, "20100304_123456.jpg");

    // Each of these string ids yields an empty string here.
    for (const int id : {89, 148, 154, 356, 279, 50, 49}) EXPECT_EQ(LoadStr(id), "") << id;
}

}  // namespace ui_forms_test
