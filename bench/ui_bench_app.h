#ifndef TVX_BENCH_UI_BENCH_APP_H
#define TVX_BENCH_UI_BENCH_APP_H

#include "platform/ui/ui_application.h"

// The one application object of a UI benchmark, offscreen, made on first use.
inline void ensureOffscreenApplication()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static ui::TApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new ui::TApplication(argc, argv);
    }();
    (void)app;
}

#endif
