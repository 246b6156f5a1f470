#ifndef TVX_TESTS_SUPPORT_CAMERA_REPLIES_H
#define TVX_TESTS_SUPPORT_CAMERA_REPLIES_H

// Replies of a network camera's event player, written out row by row as the
// camera lays them out, for the client's tests, benchmark and fuzzing seeds.

#include <cstddef>
#include <string>

inline const std::string cam_row_marker =
    "<td align=center><a title=\"Show event image\" onclick=\"return do_goto";

// One player-list row laid out with its parts at the positions asked for.
struct Cam_Row {
    std::string id = "123";
    std::size_t h = 90;    // position of "/record/events/"
    std::size_t jpg = 30;  // ".jpg" this far after h
    std::string date = "2026-12-13";
    std::size_t gt = 20;   // the ">" before the time this far after the date
    std::string time = "08:00:01";
};

inline std::string cam_path(const std::size_t& jpg)
{
    std::string path = "/record/events/001/234/E";
    path.append(jpg - path.size(), '0');
    return path + ".jpg";
}

inline std::string cam_row(const Cam_Row& r)
{
    std::string s = cam_row_marker + "(" + r.id + ")";
    s.append(r.h - s.size(), ' ');
    s += cam_path(r.jpg) + "\" ";
    const std::size_t u = s.size();
    s += r.date;
    s.append(u + r.gt - s.size(), ' ');
    return s + ">" + r.time + "</td>\r";
}

#endif
