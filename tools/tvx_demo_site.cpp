// Writes a demo site for the desktop program through the core library's own
// writers: the site's vehicle classes, per-day XML and NTVD vehicle files of
// the "live" stage and one reprocessed day, and the class pictures the
// vehicle drawing shows.
//
//   tvx_demo_site <sites directory> <program img directory> <seed> <size>
//
// The same seed and size write the same bytes.  `size` scales the number of
// days and vehicles: 1 is four days of about 2,000 vehicles a day.

#include "tvx/tvx_conf.h"
#include "tvx/tvx_fs.h"
#include "tvx/tvx_ntvd.h"
#include "tvx/tvx_vehicle.h"
#include "tvx/tvx_vehicle_classes.h"
#include "utils/convert.h"
#include "utils/timestamp.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kSite = "Demo_Bridge";
const std::string kCountry = "xx";

struct DemoClass {
    unsigned subclass;
    unsigned category;
    // Spacing ranges, one per gap.
    std::vector<std::pair<float, float>> spacings;
    float gvw_limit;          // kN, 0 none
    float share;              // of the traffic
    float mean_gvw;           // kN
};

// Cars below subclass 40, trucks of 2 to 6 axles above it.
const std::vector<DemoClass> kClasses = {
    {11, 1, {{2.2f, 3.0f}}, 0.0f, 0.70f, 14.0f},
    {12, 2, {{2.2f, 3.0f}}, 0.0f, 0.0f, 0.0f},  // heavy vans: reached only by redirection
    {41, 3, {{3.4f, 5.5f}}, 180.0f, 0.08f, 110.0f},
    {42, 3, {{3.4f, 5.5f}, {1.2f, 1.45f}}, 260.0f, 0.05f, 190.0f},
    {43, 4, {{3.0f, 4.0f}, {4.0f, 7.0f}, {1.2f, 1.45f}}, 320.0f, 0.04f, 250.0f},
    {44, 5, {{3.4f, 4.2f}, {5.0f, 7.5f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 400.0f, 0.08f, 310.0f},
    {45, 5, {{3.4f, 4.2f}, {1.25f, 1.45f}, {5.0f, 7.0f}, {1.25f, 1.45f}, {1.25f, 1.45f}}, 440.0f, 0.05f, 350.0f},
};

// Uniform in [0, 1) from the engine's standard output sequence, so the
// bytes do not depend on the library's distributions.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    double uniform() { return static_cast<double>(engine_()) / 4294967296.0; }
    double between(double a, double b) { return a + (b - a) * uniform(); }
    double normal(double mean, double sd) {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::mt19937 engine_;
};

std::string spacing_list(const DemoClass& c, bool upper) {
    std::string text;
    for (const auto& range : c.spacings) {
        if (!text.empty()) text += ",";
        text += Convert::float2str_f(upper ? range.second : range.first, 2);
    }
    return text;
}

TVX_Conf vehicle_classes_conf() {
    TVX_Conf conf;
    conf.set("classes", "country_code", kCountry);
    conf.set("classes", "group_max_distance__m", "1.8");
    conf.set("classes", "min_axle_distance__m", "0.8");
    conf.set("classes", "max_axle_distance__m", "12");
    conf.set("classes", "unclassified_vehicle_subclass", "99");
    conf.set("classes", "uncategorised_vehicle_category", "9");
    for (const auto& c : kClasses) {
        const std::string section = "subclass_" + std::to_string(c.subclass);
        conf.set(section, "category", std::to_string(c.category));
        conf.set(section, "number_of_axles", std::to_string(c.spacings.size() + 1));
        conf.set(section, "min_axle_distance__m", spacing_list(c, false));
        conf.set(section, "max_axle_distance__m", spacing_list(c, true));
        if (c.gvw_limit > 0) conf.set(section, "max_GVW__kN", Convert::float2str_f(c.gvw_limit, 0));
    }
    // A heavy car is a van: the one weight-limit redirection.
    conf.set("subclass_11", "upper_GVW_limit__kN", "30");
    conf.set("subclass_11", "reclassify_up_to_subclass", "12");
    return conf;
}

// Vehicles an hour, by hour of the day: a night low, two rush hours.
double hourly_share(int hour) {
    static const double weights[24] = {0.4, 0.3, 0.25, 0.25, 0.4, 1.0, 2.4, 3.6, 3.4, 2.6, 2.3, 2.3,
                                       2.4, 2.4, 2.6, 3.0, 3.5, 3.6, 2.8, 2.0, 1.4, 1.0, 0.8, 0.6};
    double total = 0;
    for (double w : weights) total += w;
    return weights[hour] / total;
}

const DemoClass& pick_class(Random& random) {
    double u = random.uniform();
    for (const auto& c : kClasses) {
        if (u < c.share) return c;
        u -= c.share;
    }
    return kClasses.front();
}

TVX_Vehicle make_vehicle(Random& random, const TVX_Vehicle_Classes& classes, int32_t sec, int32_t usec,
                         int32_t lane, float temperature) {
    const DemoClass& c = pick_class(random);
    TVX_Vehicle v;
    v.ts = Timestamp(sec, usec);
    v.lane = lane;
    v.site = kSite;
    v.T = temperature;
    v.v = static_cast<float>(random.normal(c.category == 1 ? 24.0 : 22.0, 2.0));
    for (const auto& range : c.spacings)
        v.spacings.push_back(static_cast<float>(std::round(random.between(range.first, range.second) * 100) / 100));
    // Loads: the front axle lighter, some trucks over their limit.
    const std::size_t n = c.spacings.size() + 1;
    const double gvw = std::max(8.0, random.normal(c.mean_gvw, c.mean_gvw * 0.22));
    for (std::size_t i = 0; i < n; ++i) {
        const double share = (i == 0 ? 0.8 : 1.0) / (static_cast<double>(n) - 0.2);
        const float weight = static_cast<float>(std::round(gvw * share * 10) / 10);
        v.axles.emplace_back(weight, 0.0f);
    }
    v.assign_class(classes);
    v.assign_category(classes);
    v.trace = {0};
    return v;
}

// The vehicles of one day, sorted by time, on two lanes.
std::vector<TVX_Vehicle> day_vehicles(Random& random, const TVX_Vehicle_Classes& classes, int32_t midnight,
                                      int per_day) {
    std::vector<TVX_Vehicle> vehicles;
    for (int hour = 0; hour < 24; ++hour) {
        const int count = static_cast<int>(std::lround(per_day * hourly_share(hour)));
        const float temperature =
            static_cast<float>(12.0 + 6.0 * std::sin((hour - 9) * 3.14159265 / 12.0));
        for (int i = 0; i < count; ++i) {
            const double at = hour * 3600.0 + 3600.0 * (i + random.uniform()) / count;
            const auto sec = static_cast<int32_t>(at);
            const auto usec = static_cast<int32_t>((at - sec) * 1000) * 1000;
            const int32_t lane = random.uniform() < 0.55 ? 0 : 1;
            vehicles.push_back(make_vehicle(random, classes, midnight + sec, usec, lane, temperature));
        }
    }
    return vehicles;
}

void write_day(const TVX_FS& fs, const std::string& dir, const std::string& day,
               const std::vector<TVX_Vehicle>& vehicles) {
    TVX_NTVD ntvd;
    for (const auto& v : vehicles) ntvd.add(v);
    std::vector<std::string> xml = TVX_NTVD::xml_header(kSite);
    for (const auto& line : ntvd.xml_lines("tvx_demo_site")) xml.push_back(line);
    for (const auto& line : TVX_NTVD::xml_footer()) xml.push_back(line);
    fs.check_dir(dir + "/" + day + ".xml", true);
    fs.write_lines(dir + "/" + day + ".xml", xml);
    fs.write_lines(dir + "/" + day + ".ntvd", ntvd.object_lines());
}

// A side view of the class: body, cab and wheels; the wheels also stand as
// black pixels on the bottom row, where the vehicle drawing finds them.
void write_class_picture(const std::string& path, const std::vector<float>& spacings, bool car) {
    const double metres = 2.0 + [&] {
        double total = 0;
        for (float s : spacings) total += s;
        return total;
    }();
    const int scale = 12;
    const int width = static_cast<int>(metres * scale) + 2;
    const int height = car ? 28 : 44;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setBrush(car ? QColor(90, 130, 200) : QColor(200, 120, 60));
    painter.drawRect(1, car ? 8 : 2, width - 3, height - (car ? 16 : 12));
    std::vector<int> wheels;
    double x = 1.0;
    wheels.push_back(static_cast<int>(x * scale));
    for (float s : spacings) {
        x += s;
        wheels.push_back(static_cast<int>(x * scale));
    }
    painter.setBrush(Qt::black);
    for (int w : wheels) painter.drawEllipse(QPoint(w, height - 6), 5, 5);
    painter.end();
    for (int y = 0, last = height - 1; y < 1; ++y)
        for (int px = 0; px < width; ++px) image.setPixel(px, last, qRgb(255, 255, 255));
    for (int w : wheels) image.setPixel(w, height - 1, qRgb(0, 0, 0));
    if (!image.save(QString::fromStdString(path), "PNG"))
        throw std::runtime_error("Cannot write '" + path + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: tvx_demo_site <sites directory> <img directory> <seed> <size>\n", stderr);
        return 2;
    }
    try {
        // Pictures need a painting device only, never a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);

        const std::string sites = Convert::to_slashes(argv[1]);
        const std::string img = Convert::to_slashes(argv[2]);
        const unsigned seed = Convert::str2unsigned(argv[3]);
        const float size = Convert::str2float(argv[4]);
        if (!(size > 0.0f) || size > 4.0f) throw std::invalid_argument("size must lie in (0, 4]");
        const int days = std::max(1, static_cast<int>(std::lround(4 * std::min(1.0f, size))));
        const int per_day = std::max(24, static_cast<int>(std::lround(2000 * size)));

        const TVX_FS fs(true);
        const std::string site = sites + "/" + kSite;
        const TVX_Conf classes_conf = vehicle_classes_conf();
        classes_conf.write_to_file(site + "/conf/vehicle_classes.conf", true);
        const TVX_Vehicle_Classes classes(classes_conf);

        Random random(seed);
        // The days before a fixed date, so that the site looks the same every run.
        const Timestamp first("2026-06-01-00-00-00", "-");
        for (int d = 0; d < days; ++d) {
            const int32_t midnight = first.sec() + d * 86400;
            const std::string day = Timestamp(midnight, 0).date("-");
            const auto vehicles = day_vehicles(random, classes, midnight, per_day);
            write_day(fs, site + "/live/cf", day, vehicles);
            if (d == 0) {
                auto reprocessed = vehicles;
                for (auto& v : reprocessed) v.trace.insert(1);
                write_day(fs, site + "/rp01/cf", day, reprocessed);
            }
        }

        const std::string pictures = img + "/" + kCountry;
        fs.check_dir(pictures + "/20.png", true);
        for (const auto& c : kClasses) {
            std::vector<float> spacings;
            for (const auto& range : c.spacings) spacings.push_back((range.first + range.second) / 2);
            write_class_picture(pictures + "/" + std::to_string(c.subclass) + ".png", spacings, c.category <= 2);
        }
        write_class_picture(pictures + "/20.png", {2.6f}, true);
        write_class_picture(pictures + "/99.png", {4.0f}, false);
        std::printf("%s\n", site.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvx_demo_site: %s\n", e.what());
        return 1;
    }
    return 0;
}
