// A network camera's HTTP replies, status line, headers and body as one
// input, read by the camera client through a local server.  The first byte
// picks the request; the rest is the reply.

#include <sstream>
#include <string>

#include "fuzz_common.h"
#include "support/http_test_server.h"
#include "workers/tvx_camera_mx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static tvx_test::Http_Test_Server server;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const tvx_test::Http_Test_Server::Route raw{reply, tvx_test::Http_Test_Server::Mode::Raw, 200};
    for (const char* path : {"/control/", "/control/player", "/control/event.jpg",
                             "/control/eventplayer", "/record/events/001/234/E00000.jpg"})
        server.route_path(path, raw);
    const Timestamp asked("2026-12-13-08-00-00", "-");
    const Camera_MX_Event event(server.host(), 1, 1234, "/record/events/001/234/E00000.jpg",
                                Timestamp("2026-12-13-08-00-01", "-"));
    switch (data[0] % 5) {
    case 0:
        fuzz::refused_or_ran([&] { Camera_MX(server.host(), 0).getType(); });
        break;
    case 1:
        fuzz::refused_or_ran([&] { Camera_MX(server.host(), 1).getEventList(asked, 10); });
        break;
    case 2:
        fuzz::refused_or_ran([&] { Camera_MX(server.host(), 3).getEventList(asked, 25); });
        break;
    case 3:
        fuzz::refused_or_ran([&] { Camera_MX(server.host(), 2).getAccurateTime(event); });
        break;
    default: {
        std::ostringstream image;
        fuzz::refused_or_ran([&] { event.saveImage(image); });
        if (image.str().size() > reply.size())
            fuzz::finding("image larger than the reply");
    }
    }
    return 0;
}
