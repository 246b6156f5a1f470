/*
 * Prepares the heap, checks that a display is set, registers the update key, then runs the program
 * entry.
 */
#include "src/tolvex_d.h"
#include "src/tolvex_d_update.h"
#include "utils/heap.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    restart_with_large_page_heap();
    set_heap_for_day_files();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An empty QT_QPA_PLATFORM counts as unset; any one of the three variables lets the program
    // start.
    if ((!platform || !*platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs("tolvex_d: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n", stderr);
        return 1;
    }
    tolvex_d::register_update_key();
    return tolvex_d_main(argc, argv);
}
