#ifndef TVX_BENCH_UI_BENCH_APP_H
#define TVX_BENCH_UI_BENCH_APP_H

#include "platform/ui/ui_application.h"
#include "tvx/events/tvx_event.h"
#include "utils/timestamp.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Shows a widget at its size and lets it lay itself out, as a user's window
// would be before anything is drawn.
inline void showLaidOut(QWidget& widget, int width, int height)
{
    widget.resize(width, height);
    widget.show();
    QCoreApplication::processEvents();
}

// A new top-level widget, shown and laid out; it lives as long as the program.
template <class W>
W* newShownWidget(int width, int height)
{
    ensureOffscreenApplication();
    auto* widget = new W;
    showLaidOut(*widget, width, height);
    return widget;
}

// Repeatable noise in [0, 1): the same seed gives the same values in every run.
class BenchNoise {
public:
    explicit BenchNoise(std::uint32_t seed) : seed_(seed) {}
    float next()
    {
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<float>(seed_ >> 8) / 16777216.0f;
    }

private:
    std::uint32_t seed_;
};

// An event of `channels` channels "ch1" … at 512 Hz: channel c holds
// base + c % 5 plus noise.
inline TVX_Event noisyEvent(std::size_t channels, std::uint32_t samples, BenchNoise noise, float base,
                            const Timestamp& start)
{
    TVX_Event e(TVX_ACQ_Data(512, channels, 0, samples, 1));
    std::vector<float> v(samples);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < samples; ++i)
            v[i] = base + static_cast<float>(c % 5) + noise.next();
        e.acq_data.analogue_channel(c).v(v);
        e.acq_data.analogue_channel(c).set_name("ch" + std::to_string(c + 1));
    }
    e.acq_data.set_timestamp(0, start, 3600);
    return e;
}

#endif
