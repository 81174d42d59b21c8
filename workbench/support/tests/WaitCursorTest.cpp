// The wait-cursor guard puts back exactly the cursor it covered, whichever way its scope ends,
// and never takes away a cursor that someone else set before it.
#include "support/WaitCursor.h"
#include "common/KitError.h"

#include <QApplication>
#include <QCursor>

#include <gtest/gtest.h>

#include <string>

namespace {

using Zavik::OpenCL::Tools::WaitCursor;

Qt::CursorShape Shown() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor == nullptr ? Qt::ArrowCursor : cursor->shape();
}

// An outer override the guard must leave in place.
class WaitCursorTest : public ::testing::Test {
protected:
    void SetUp() override { QApplication::setOverrideCursor(QCursor(Qt::CrossCursor)); }
    void TearDown() override {
        EXPECT_EQ(Shown(), Qt::CrossCursor);
        QApplication::restoreOverrideCursor();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

TEST_F(WaitCursorTest, CoversItsScopeOnly) {
    {
        WaitCursor cursor;
        EXPECT_EQ(Shown(), Qt::WaitCursor);
        {
            WaitCursor inner;
            EXPECT_EQ(Shown(), Qt::WaitCursor);
        }
        EXPECT_EQ(Shown(), Qt::WaitCursor);
    }
    EXPECT_EQ(Shown(), Qt::CrossCursor);
}

TEST_F(WaitCursorTest, EarlyRestoreIsNotRepeated) {
    WaitCursor cursor;
    cursor.restore();
    EXPECT_EQ(Shown(), Qt::CrossCursor);
    cursor.restore();
    EXPECT_EQ(Shown(), Qt::CrossCursor);
    // The destructor at the end of the scope must not take the outer cursor away either.
}

TEST_F(WaitCursorTest, ThrowRestores) {
    try {
        WaitCursor cursor;
        throw KitError("failed");
    } catch (const KitError&) {
        EXPECT_EQ(Shown(), Qt::CrossCursor);
    }
}

} // namespace
