#ifndef TVX_TVX_VEHICLE_FILE_WRITER_H
#define TVX_TVX_VEHICLE_FILE_WRITER_H

// Writes a vehicle file straight from the vehicles where they lie, byte for
// byte as the file store writes a TVX_NTVD holding copies of them: its NTVD
// lines (write_packed_object), or a whole vehicle XML file, the header with
// the first vehicle's site, the vehicle lines and the footer
// (insert_xml_lines rewriting the file).  Neither that copy nor the file's
// lines are ever held whole: the lines are made in rounds of blocks on
// several threads and written in order while the next rounds are made, so a
// year of vehicles costs a few rounds' text beside them.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class TVX_FS;
class TVX_Vehicle;

struct Vehicle_File_Options {
    bool xml = false;
    // Written into every "opapp" of the XML lines.
    std::string application = "D";
    // Threads that make the lines, the calling one among them; a round's
    // lines are written on a thread of their own while the next are made.
    unsigned threads = 1;
    // Called on the calling thread after each round is written with the
    // vehicles written so far, the last call with all of them.
    std::function<void(std::size_t written)> progress;
};

// Vehicles a block of a round holds: a thread's share between two looks at
// the work left.
constexpr std::size_t vehicle_file_block = 512;

// Blocks of a round for each thread: enough that a thread slowed by another
// process leaves its share to the others, few enough that a round's text
// stays small beside the vehicles.  An XML line is about five times an NTVD
// line, so its rounds hold a quarter of the blocks and about the same bytes.
constexpr std::size_t vehicle_file_blocks_per_thread(const bool xml) { return xml ? 2 : 8; }

// Writes `vehicles` in their order as the whole file at `path`, replacing it
// atomically.  Nothing is written for no vehicles.  A vehicle no line can
// carry, an XML file of a first vehicle without a site, or a failed write
// throws as the TVX_NTVD writers and the file store do, and the old file
// stays as it was.
void stream_vehicle_file(const TVX_FS& fs, const std::string& path, const std::vector<const TVX_Vehicle*>& vehicles,
                         const Vehicle_File_Options& options);

#endif
