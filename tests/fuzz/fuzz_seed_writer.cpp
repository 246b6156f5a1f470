// Writes the harnesses' seed inputs with the system's own writers:
// fuzz_seed_writer DIR creates DIR/<harness>/seed-N for every harness.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "fuzz_common.h"
#include "support/camera_replies.h"
#include "support/exp_temp_tables.h"
#include "support/http_test_server.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_small_objects.h"
#include "tvx/objects/tvx_text_objects.h"
#include "tvx/objects/tvx_tvu.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace {

// The output directory given on the command line; set in main before any seed is written.
std::string root;

// Writes one seed file below root/harness.
void seed(const std::string& harness, const std::string& bytes)
{
    const std::filesystem::path dir = std::filesystem::path(root) / harness;
    std::filesystem::create_directories(dir);
    // Numbering counts the files already in the directory, so seeds take seed-0, seed-1 and so on
    // in call order. A second run into the same DIR adds after the existing ones.
    const auto n = std::distance(std::filesystem::directory_iterator(dir),
                                 std::filesystem::directory_iterator());
    // Binary mode and the string insertion write every byte as it is, embedded NULs included.
    std::ofstream(dir / ("seed-" + std::to_string(n)), std::ios::binary) << bytes;
}

std::string versioned(const TVX_Object& o)
{
    // The leading byte is the version that framed_payload reads from the first byte, so these
    // seeds reach its write-and-read-back check.
    return std::string(1, static_cast<char>(TVX_MARSHAL_VERSION)) + fuzz::framed_bytes(o);
}

std::string block_of(const TVX_Object& o, bool compress)
{
    // The packed object's message-block form, compressed or not. The block is released once its
    // bytes are copied out.
    ACE_Message_Block* b = TVX_Packed_Object(o, false).message_block(compress);
    std::string bytes(b->rd_ptr(), b->length());
    b->release();
    return bytes;
}

// An event with a named channel, a detected vehicle, properties, a stage trace and a
// configuration, so that the seeds carry the event's nested parts.
TVX_Event sample_event()
{
    TVX_ACQ_Data data(512, 2, 1, 64, 7);
    data.analogue_channel(0).set_name("ch1");
    TVX_Event e(data);
    TVX_Vehicle v;
    v.lane = 1;
    v.axles.resize(2);
    e.detected_vehicles = {v};
    e.properties = {{"source", "live"}};
    e.stage_trace = {0, 3};
    e.confs["weigh"].set("global", "k", "a=b");
    return e;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        // Exits with 2 when DIR is not given.
        return 2;
    }
    root = argv[1];
    const TVX_Event event = sample_event();
    TVX_Conf conf;
    conf.set("global", "number_of_strips", "2");
    // A section name with a space and a value holding '=' give the text and wire forms something
    // beyond the plain case.
    conf.set("a b", "k", "v=w");
    TVX_TVU unit;
    unit["data"].push_back(new TVX_Buf("abc", 3));
    unit.add_message(LM_WARNING, "o", "text", true);

    // The same event is seeded uncompressed and compressed, so both block forms are covered.
    seed("fuzz_packed_object", block_of(event, false));
    seed("fuzz_packed_object", block_of(event, true));
    seed("fuzz_packed_object", block_of(conf, false));
    {
        TVX_OutputCDR out;
        // The nested form marshals the packed object itself into CDR rather than through a message
        // block.
        marshal(out, TVX_Packed_Object(event, true));
        seed("fuzz_packed_nested", fuzz::bytes_of(out));
    }
    seed("fuzz_event", versioned(event));
    seed("fuzz_tvu", versioned(unit));
    seed("fuzz_acq_data", versioned(event.acq_data));
    seed("fuzz_conf_marshalled", versioned(conf));
    {
        std::string text;
        // Lines are joined with line feeds, the separator lines_of splits at.
        for (const auto& line : conf.object_lines())
            text += line + "\n";
        seed("fuzz_conf_text", text);
    }
    for (const char* text :
         {"[global]\nmin_idle_time__s=1\n[trigger_above__V]\nch1=0.5\nch3=1.5\n[trigger_below__V]\n"
          "ch2=-0.25\n[conditions]\ncondition1=1, 2\ncondition2=3\n",
          "[trigger_above__V]\nchx=0.5\n",
          "[global]\nblock_mode=true\n[block]\nblock_length__s=8\nprepend__s=2\n[conditions]\ncondition07=12\n"})
        seed("fuzz_tsplit_triggers", text);
    for (const char* text :
         {"[global]\nmode=avg, dif\nch=1, 2\ndt__min=1\nn=16, 32\ndV__mV=10\nsmooth=0, 3\npercentiles=5, 50, 95\n",
          "[global]\nmode=max\nch=1\ndt__min=5\nn=512\ndV__mV=1\nsmooth=0\n"})
        seed("fuzz_autosplit_conf", text);
    for (const char* text :
         {"[global]\nmax_speed__m/s=40\nmin_speed__m/s=2\n[lane1_speed1]\nsmp1_ch=1\nsmp2_ch=2\nsmp1_x__m=0\n"
          "smp2_x__m=3\nsmp1_trigger_above__V=0.5\nsmp2_trigger_above__V=0.25\n",
          "[global]\nvehicle_mode_enabled=true\n[vehicle_mode]\nxL__m=-2\nxR__m=4.5\n"})
        seed("fuzz_speed_conf", text);
    {
        // The state harness's text comes from the series' own writer, two timestamped values.
        TVX_TS2Float series;
        series.series()[Timestamp(1336039200, 0)] = 1.05051f;
        series.series()[Timestamp(1336039620, 250000)] = 1.5995f;
        std::string text;
        for (const auto& line : series.object_lines())
            text += line + "\n";
        // The first byte picks the file's name.
        for (const char name : {'\0', '\1', '\2'})
            seed("fuzz_acfj_state", std::string(1, name) + text);
    }
    {
        TVX_Vehicle v;
        v.lane = 0;
        v.axles.resize(2);
        v.spacings = {2.5f};
        v.site = "A1";
        TVX_NTVD lines;
        // The writer may refuse the vehicle. Then this harness gets no seed and the reason goes to
        // stderr.
        try {
            lines.add(v);
            std::string text;
            for (const auto& line : lines.object_lines())
                text += line + "\n";
            seed("fuzz_ntvd_lines", text);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no NTVD seed: %s\n", e.what());
        }
    }
    {
        const std::string xml = root + "/day.xml";
        // The XML seed is written by the file store into a temporary file under root, read back
        // whole, then removed.
        TVX_FS(true).insert_xml_lines(
            xml,
            {"<?xml version=\"1.0\"?>", "<tvd version=\"1\">", "<site>", "<name>s</name>",
             "<vehicles>"},
            {"<vehicle/>"}, {"</vehicles>", "</site>", "</tvd>"}, true);
        std::ifstream in(xml, std::ios::binary);
        seed("fuzz_vehicle_xml", std::string(std::istreambuf_iterator<char>(in), {}));
        std::filesystem::remove(xml);
    }
    {
        const std::string path = root + "/seed.zip";
        int error = 0;
        // The zip seed is kept only if opening, adding and closing all succeed. The archive file
        // is removed either way.
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // Static storage keeps the buffer alive until zip_close reads it, since zip_source_buffer
        // is given 0 and does not take it over.
        static const char text[] = "one\ntwo\n";
        zip_source_t* src = z ? zip_source_buffer(z, text, sizeof text - 1, 0) : nullptr;
        if (src && zip_file_add(z, "2010/05/06/a.txt", src, ZIP_FL_OVERWRITE) >= 0 &&
            zip_close(z) == 0) {
            std::ifstream in(path, std::ios::binary);
            seed("fuzz_zip_listing", std::string(std::istreambuf_iterator<char>(in), {}));
        }
        std::filesystem::remove(path);
    }
    for (const std::string& table : exp_temp_tables::all())
        seed("fuzz_exp_temp_table", table);
    // In fuzz_text's split, a first byte of 1 takes one separator, '-', leaving a timestamp text.
    // A first byte of 2 takes ",;" as separators and "1.5,,2;3e4" as text.
    seed("fuzz_text", std::string("\x01-2010-05-06-12-30-45-123"));
    seed("fuzz_text", std::string("\x02,;1.5,,2;3e4"));
    const auto& names = tvx_object::table_names();
    // Seeds go up to 256 classes, since one byte picks the class. Index i written as the first
    // byte selects names[i] whenever the table has at most 256 names.
    for (size_t i = 0; i < names.size() && i < 256; ++i) {
        try {
            const std::unique_ptr<TVX_Object> o(tvx_object::factory(names[i]));
            seed("fuzz_messages", std::string(1, static_cast<char>(i)) + fuzz::framed_bytes(*o));
        } catch (const std::exception&) {
            // a class not built here
        }
    }
    {
        // Camera replies as the test server sends them: request byte, head, body.
        using Server = tvx_test::Http_Test_Server;
        // Each reply is prefixed by the byte that picks the request, and the server's own head is
        // placed before the body.
        const std::pair<char, std::string> replies[] = {
            {0, "<title>MOBOTIX M12</title>"},
            {1, "<html>\n" + cam_row(Cam_Row{}) + "\n</html>\n"},
            {2, "{\"alarmimage\": \"00123456\", \"timestamp\": '1765620000.5'}\n"
                "alarmimage=\"98765499\" timestamp:\"1765620003.000001\"\n"},
            {3, "Time: 2026-12-13 08:00:01.345\n"},
            {4, std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\xFF\xD9", 12)},
        };
        for (const auto& [request, body] : replies) {
            seed("fuzz_camera_reply", request + Server::reply_head(200, body.size()) + body);
            // Each body is seeded once as an accepted reply and once as a refused one.
            seed("fuzz_camera_reply", request + Server::reply_head(401, body.size()) + body);
        }
    }
    return 0;
}
