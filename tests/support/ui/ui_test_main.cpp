// main() of every user-interface test program: one application object,
// offscreen unless a display is chosen, the fixed font, and recording
// services so that no test waits on a real dialogue.

#include "support/ui/ui_harness.h"

#include "platform/ui/ui_application.h"

#include <gtest/gtest.h>

#include <ace/Init_ACE.h>

#include <QFont>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // ACE lives for the whole run, as it lives for the whole program: the
    // program's entry, run in-process by the tests, ends with ACE::fini(),
    // which would otherwise shut ACE down and leave the next test's threads
    // without its singletons.
    ACE::init();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ui::TApplication app(argc, argv);
    QFont font(ui_test::kFontFamily);
    font.setPixelSize(ui_test::kFontPixels);
    QApplication::setFont(font);
    ui::SetServices(std::make_unique<ui_test::RecordingServices>());
    const int result = RUN_ALL_TESTS();
    ui::SetServices(nullptr);
    ACE::fini();
    return result;
}
