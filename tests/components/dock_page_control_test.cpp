/*
 * Tests TDockPageControl against a form holding two pages. Double-clicking a tab with the left
 * button moves the page's controls onto a floating TDockPageForm, recorded in undockedForms under
 * the page index. A second double-click, or closing the float, moves the controls back in their
 * old order and lays them out again. The float is deleted later, and no status bar is left on the
 * page. The tests also cover the border style shared by every float and the maximise toggle of the
 * caption bar.
 */
#include "components/DockPageControl.h"

#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace dock_page_control_test {

namespace {

class DockPageControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<ui::TForm>();
        window->SetCaption("Main");
        auto* layout = new QVBoxLayout(window.get());
        pages = new TDockPageControl(window.get());
        layout->addWidget(pages);
        // Page 0 holds three labels in a layout so order and layout can be checked after docking
        // back; page 1 holds one label.
        first = pages->AddPage("Signals");
        auto* box = new QVBoxLayout(first);
        for (const char* name : {"a", "b", "c"}) {
            auto* label = new ui::TLabel(first);
            label->setObjectName(name);
            label->SetCaption(name);
            box->addWidget(label);
        }
        second = pages->AddPage("Photos");
        new ui::TLabel(second);
        window->resize(400, 300);
        window->show();
        ui_test::ProcessEvents();
    }
    void doubleClickTab(int index, Qt::MouseButton button = Qt::LeftButton) {
        // Clicks at the centre of the tab's rectangle so the tab under the cursor is the one
        // addressed.
        QTest::mouseDClick(pages->tabBar(), button, {}, pages->tabBar()->tabRect(index).center());
        ui_test::ProcessEvents();
    }
    std::vector<QString> namesOn(QWidget* widget) {
        std::vector<QString> names;
        // Only direct-child labels, in child order, so labels left nested anywhere else do not
        // count.
        for (QWidget* child : widget->findChildren<ui::TLabel*>(Qt::FindDirectChildrenOnly)) names.push_back(child->objectName());
        return names;
    }
    std::unique_ptr<ui::TForm> window;
    TDockPageControl* pages = nullptr;
    ui::TTabSheet* first = nullptr;
    ui::TTabSheet* second = nullptr;
};

TEST_F(DockPageControlTest, DoubleClickUndocksAndDocksBackInOrder) {
    const std::vector<QString> order{"a", "b", "c"};
    doubleClickTab(0);
    ASSERT_EQ(pages->undockedForms.size(), 1u);
    TDockPageForm* form = pages->undockedForms.at(0);
    // The float's title is the window caption, three spaces and the page caption.
    EXPECT_EQ(form->windowTitle().toStdString(), "Main   Signals");
    EXPECT_EQ(namesOn(form), order);
    EXPECT_TRUE(namesOn(first).empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->StatusBar->parent(), form);
    EXPECT_EQ(form->BorderStyle(), bsSizeable);
    // The status bar shows the hints of the page's controls.
    EXPECT_TRUE(form->StatusBar->AutoHint);

    QPointer<TDockPageForm> gone(form);
    doubleClickTab(0);
    EXPECT_TRUE(pages->undockedForms.empty());
    EXPECT_EQ(namesOn(first), order);
    // The controls are laid out on the page again.
    EXPECT_EQ(first->layout()->count(), 3);
    // Posted deferred deletions are flushed so the QPointer can show that the float was destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());

    // Again: no status bar piles up on the page.
    doubleClickTab(0);
    doubleClickTab(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Two further round trips leave no TStatusBar behind on the page.
    EXPECT_TRUE(first->findChildren<ui::TStatusBar*>().empty());
    EXPECT_EQ(namesOn(first), order);
}

TEST_F(DockPageControlTest, ClosingTheFloatDocksBack) {
    doubleClickTab(0);
    ASSERT_EQ(pages->undockedForms.size(), 1u);
    pages->undockedForms.at(0)->close();
    ui_test::ProcessEvents();
    EXPECT_TRUE(pages->undockedForms.empty());
    EXPECT_EQ(namesOn(first), (std::vector<QString>{"a", "b", "c"}));
}

TEST_F(DockPageControlTest, SingleOrRightClicksDoNothing) {
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(0).center());
    doubleClickTab(0, Qt::RightButton);
    EXPECT_TRUE(pages->undockedForms.empty());
    EXPECT_EQ(namesOn(first).size(), 3u);
}

TEST_F(DockPageControlTest, BorderStyleReachesEveryFloat) {
    doubleClickTab(0);
    pages->SetActivePageIndex(1);
    doubleClickTab(1);
    ASSERT_EQ(pages->undockedForms.size(), 2u);
    EXPECT_EQ(pages->undockedForms.at(1)->windowTitle().toStdString(), "Main   Photos");
    pages->setBorderStyle(bsToolWindow);
    // undockedForms is keyed by page index, so the second float sits at 1.
    for (auto& [index, form] : pages->undockedForms) {
        EXPECT_EQ(form->BorderStyle(), bsToolWindow) << index;
        // Changing window flags hides a Qt widget, so visibility is checked again after the style
        // change.
        EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool)) << index;
        EXPECT_TRUE(form->isVisible()) << index;
    }
    // A new float takes the style in force.
    pages->undockedForms.at(1)->close();
    doubleClickTab(1);
    EXPECT_EQ(pages->undockedForms.at(1)->BorderStyle(), bsToolWindow);
}

TEST_F(DockPageControlTest, CaptionBarDoubleClickTogglesMaximised) {
    doubleClickTab(0);
    TDockPageForm* form = pages->undockedForms.at(0);
    const auto captionDoubleClick = [&] {
        // A negative y places the double-click in the caption bar, outside the client area.
        QMouseEvent event(QEvent::NonClientAreaMouseButtonDblClick, QPointF(5, -5), QPointF(5, -5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form, &event);
        ui_test::ProcessEvents();
    };
    captionDoubleClick();
    EXPECT_TRUE(form->windowState().testFlag(Qt::WindowMaximized));
    captionDoubleClick();
    EXPECT_FALSE(form->windowState().testFlag(Qt::WindowMaximized));
}

}  // namespace

}  // namespace dock_page_control_test
