/*
 * Tests that CursorGuard sets both the screen cursor and the Qt override cursor, and puts the
 * previous cursor back when it ends, whether through an exception or with nested guards ending in
 * reverse order.
 */
#include "components/CursorGuard.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <stdexcept>

namespace cursor_guard_test {

using namespace ui;

namespace {

Qt::CursorShape Shown() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // With no override set this reports ArrowCursor, so the tests check overrideCursor() for
    // nullptr to tell a cleared override from an arrow.
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

}  // namespace

TEST(CursorGuard, RestoresThePreviousCursorAlsoThroughAnException) {
    ASSERT_EQ(Screen().Cursor(), crDefault);
    try {
        CursorGuard guard(crHourGlass);
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
        EXPECT_EQ(Shown(), Qt::WaitCursor);
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(CursorGuard, NestedGuardsRestoreInReverseOrder) {
    Screen().SetCursor(crCross);
    {
        CursorGuard outer(crHourGlass);
        {
            CursorGuard inner(crHourGlass);
            EXPECT_EQ(Shown(), Qt::WaitCursor);
            {
                // A heap-held guard restores on delete, just as a scoped one does at its closing
                // brace.
                auto* drag = new CursorGuard(crSizeWE);  // as the axle drag holds it
                EXPECT_EQ(Shown(), Qt::SizeHorCursor);
                delete drag;
            }
            EXPECT_EQ(Screen().Cursor(), crHourGlass);
        }
        EXPECT_EQ(Screen().Cursor(), crHourGlass);
        EXPECT_EQ(Shown(), Qt::WaitCursor);
    }
    EXPECT_EQ(Screen().Cursor(), crCross);
    EXPECT_EQ(Shown(), Qt::CrossCursor);
    // Going back to crDefault removes the override cursor rather than setting an arrow.
    Screen().SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace cursor_guard_test
