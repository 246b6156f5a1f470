#ifndef TVX_TVX_NTVD_H
#define TVX_TVX_NTVD_H

// The record object: vehicles travelling as one object and kept in NTVD
// files, one tab-separated line per vehicle.  It also writes the "VEH" export
// lines and the vehicle lines of vehicle XML files.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tvx/objects/tvx_object.h"
#include "tvx/vehicles/tvx_vehicle.h"

class TVX_Event;
class TVX_TVU;

// The time of a vehicle text, in the forms of the Timestamp text constructor
// with "-" between the fields, which must name a real calendar time: a
// thirteenth month or a 30 February is refused, not carried into the next
// year or month.  Throws std::invalid_argument.
Timestamp vehicle_text_time(const std::string& text);

class TVX_NTVD : public TVX_Object_Class<TVX_NTVD, TVX_Object> {
public:
    TVX_NTVD() = default;
    // An empty record object; the vehicles of the lines are appended to `out`
    // (parse_lines).
    TVX_NTVD(const std::vector<std::string>& lines, std::vector<TVX_Vehicle>& out);

    static std::string static_class_name() { return "ntvd"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    std::string file_name() const override;
    // The name without its last extension, then ".ntvd".
    void set_file_name(const std::string& name) override;
    // One NTVD line per vehicle.  A vehicle that no line could carry so that
    // it reads back (spacings other than one fewer than its axles, no axles,
    // a tab or line break in a text field) throws std::invalid_argument and
    // nothing is written.
    std::vector<std::string> object_lines() const override;
    // Appends the vehicles of the lines (parse_lines).
    void object_lines(const std::vector<std::string>& lines) override;
    // One "VEH" export line per vehicle.
    virtual std::vector<std::string> veh_lines() const;
    // One vehicle XML line per vehicle; `application` goes into every "opapp".
    virtual std::vector<std::string> xml_lines(const std::string& application) const;

    // The line of one vehicle, as object_lines and xml_lines write it (and
    // throw for it).
    static std::string ntvd_line(const TVX_Vehicle& vehicle);
    static std::string xml_line(const TVX_Vehicle& vehicle, const std::string& application);
    // That line (XML if `xml`) and its line break appended to `text`, for
    // writers of many lines: nothing is appended when it throws.
    static void append_line(std::string& text, const TVX_Vehicle& vehicle, bool xml, const std::string& application);

    // The lines of a vehicle XML file before and after its vehicle lines.
    static std::vector<std::string> xml_header(const std::string& site);
    static std::vector<std::string> xml_footer();

    // Appends one vehicle per NTVD line; a line without any digit adds none.
    // All or nothing: a line that does not read throws file_error "line " +
    // its 1-based number and `vehicles` is left as it was.
    static void parse_lines(const std::vector<std::string>& lines,
                            std::vector<TVX_Vehicle>& vehicles);
    // The same, each vehicle built where the caller keeps it: `place` is
    // called once a vehicle with the blank one to copy and returns the copy,
    // which the line then fills.  A line that does not read throws the same
    // file_error; the vehicles placed before it are the caller's to drop.
    static void parse_lines(const std::vector<std::string>& lines,
                            const std::function<TVX_Vehicle&(const TVX_Vehicle& blank)>& place);
    // parse_lines over the lines of a whole file's text, as read_lines would
    // split it, without a string for each line.
    static void parse_text(std::string_view text, std::vector<TVX_Vehicle>& vehicles);
    // The same, each vehicle built where `place` says, as parse_lines does.
    static void parse_text(std::string_view text,
                           const std::function<TVX_Vehicle&(const TVX_Vehicle& blank)>& place);
    // How many vehicles parse_text would add: the text's lines that have a
    // digit.
    static std::size_t text_vehicles(std::string_view text);

    // Appends a copy and returns it.  With an event the copy takes the
    // event's time, cut to whole milliseconds, and its data's time-zone bias.
    TVX_Vehicle& add(const TVX_Vehicle& vehicle, const TVX_Event* event = nullptr);
    std::vector<TVX_Vehicle> vehicles() const { return vehicles_; }

    // How the cores hand vehicles on: one record object per day of the
    // vehicles' times, in day order, appended to the unit's "ntvd" list
    // (which owns them).  Each holds its day's vehicles in their order, added
    // as add() adds them, and is named day + "-00-00-00-000".  Returns 0.
    static int add_ntvd_by_day(TVX_TVU& unit, const std::vector<const TVX_Vehicle*>& vehicles,
                               const TVX_Event* event);
    // The same for the vehicles chosen: light ones (subclass below 30) only
    // with `write_light`, and with `keep` only those it passes.
    static int add_ntvd(TVX_TVU& unit, const std::vector<TVX_Vehicle>& vehicles,
                        const TVX_Event* event, const bool& write_light,
                        const std::function<bool(const TVX_Vehicle&)>& keep = {});

private:
    std::string file_;
    std::vector<TVX_Vehicle> vehicles_;
};

#endif
