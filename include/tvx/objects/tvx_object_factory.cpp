/*
 * Maps class-name strings to creator functions so that objects can be built by name. A fixed table
 * of names is loaded into a registry on first use, with every creator empty. Each class's
 * registration then fills its own row, and factory() builds an object only from a filled row, so a
 * name whose row was never filled fails like an unknown one. The lines overload builds the object
 * and then fills it from text, and table_names() gives the names in table order.
 */
#include "tvx/objects/tvx_object_factory.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace tvx_object {

namespace {

// Every name the factory knows, in the order its rows are tested.
// "msg_mcp_launch_process" stands for the relaunch message as well.
const char* const names[] = {
    // data objects
    "ace_log_record", "acqchanneldata", "acqdata", "acqdigitaldata", "axle", "buf", "cf", "map",
    "conf", "dist", "dists", "event", "spectrum", "filelist", "gpslatlon", "gpslocation",
    "gpsdata", "il", "il_knot", "m1il", "interpolating_vector", "module_info", "modules", "mpf",
    "mptf", "ntvd", "filter", "offsets", "plain_text", "psd", "reconstruct_item", "reconstruct",
    "speed", "tvu", "tempandvolt", "txt", "ts2float", "vectoroffloat", "vehicle", "vehicle_class",
    "vehicle_classes", "vehiclephoto", "vehiclephotos", "vpn_on",
    // messages
    "msg_mcp_launch_process", "msg_mcp_process_launched", "msg_mcp_kill_process",
    "msg_mcp_process_killed", "msg_get_engine_status", "msg_frontend_connected",
    "msg_get_engine_alive_mode", "msg_allow_monitoring", "msg_mcp_queue_status",
    "msg_mcp_process_status", "msg_mcp_process_and_queue_status", "msg_engine_status",
    "msg_fs_queue_status", "msg_fserver_discarded_messages",
    "msg_get_engine_process_and_queue_status", "msg_tcp_connection_closed",
    "msg_all_tcp_connections_closed", "msg_fs_site_change", "msg_fs_site_changed",
    "msg_fs_site_get_list", "msg_fs_site_list", "msg_fs_site_create", "msg_fs_site_created",
    "msg_fs_flush_cache", "msg_fs_error", "msg_fs_read_object", "msg_fs_read_buf",
    "msg_fs_object", "msg_fs_buf", "msg_fs_write_object", "msg_fs_write_objects",
    "msg_fs_read_tolvex_conf", "msg_fs_tolvex_conf", "msg_fs_read_rply_conf",
    "msg_fs_rply_conf", "msg_fs_backup_file", "msg_fs_read_conf_backups",
    "msg_fs_conf_backups", "msg_fs_restore_confs", "msg_fs_backup_confs", "msg_fs_zip_file",
    "msg_fs_read_lines", "msg_fs_read_appended_lines", "msg_fs_lines", "msg_fs_appended_lines",
    "msg_fs_write_lines", "msg_fs_append_lines", "msg_fs_insert_xml_lines", "msg_fs_scan_dir",
    "msg_fs_ls_R", "msg_fs_ls_R_progress", "msg_fs_dir_contents", "msg_fs_scan_zipfile",
    "msg_fs_zipfile_contents", "msg_sighup", "msg_sigkill", "msg_calculate_rcs_percentiles",
    "msg_rcs_percentiles", "msg_latency", "msg_adjust_clock", "msg_test_connection",
    "msg_flush_after_replay", "msg_zero_channels", "msg_object_replay_start",
    "msg_object_replay_started", "msg_object_replay_pause", "msg_object_replay_resume",
    "msg_object_replay_step", "msg_object_replay_stop", "msg_object_replay_stopped",
    "msg_object_replay_replayed", "msg_tsplit_manual_trigger_on",
    "msg_tsplit_manual_trigger_off", "msg_ntvd_line", "msg_set_log_prio_filter", "msg_sleep",
};

struct Object_Registry {
    // A null creator marks a row that no class has claimed yet; register_class and factory both
    // test for it.
    std::unordered_map<std::string, Creator> creators;  // only table names
    std::vector<std::string> ordered;
    // The vector keeps the array order for table_names(), which the unordered map alone would
    // lose.
    Object_Registry() : ordered(std::begin(names), std::end(names))
    {
        // emplace leaves an existing key untouched, so a name repeated in the array would still
        // have only one row.
        for (const auto& n : ordered)
            creators.emplace(n, nullptr);
    }
};

// Built on first use, so registrations from other translation units'
// static initialisers find it ready.
Object_Registry& object_registry()
{
    // A function-local static is constructed on the first call, and since C++11 that construction
    // is thread-safe.
    static Object_Registry r;
    return r;
}

}  // namespace

const std::vector<std::string>& table_names() { return object_registry().ordered; }

bool register_class(const std::string& name, Creator create)
{
    auto it = object_registry().creators.find(name);
    // One class per row: the relaunch message, which shares the launch
    // message's string, must not register.
    if (it == object_registry().creators.end() || it->second) {
        // This runs from static initialisers, where an escaping exception would call
        // std::terminate without reporting the name, so the name is printed before aborting.
        std::fprintf(stderr, "tvx_object::register_class: '%s' is not a free factory row\n",
                     name.c_str());
        std::abort();
    }
    // Creators are only set here and never cleared, so a filled row stays filled for the life of
    // the process.
    it->second = create;
    return true;
}

TVX_Object* factory(const std::string& name)
{
    const auto& creators = object_registry().creators;
    auto it = creators.find(name);
    // A known name with no creator, such as a class not linked into this program, gets the same
    // error as an unknown name.
    if (it == creators.end() || !it->second)
        throw std::runtime_error("tvx_object::factory(), unsupported class: " + name);
    return it->second();
}

TVX_Object* factory(const std::string& name, const std::vector<std::string>& _lines)
{
    // Held in a unique_ptr so the object is deleted if filling it throws; on success, release()
    // passes ownership to the caller.
    std::unique_ptr<TVX_Object> object(factory(name));
    try {
        object->object_lines(_lines);
    } catch (...) {
        // Any exception from object_lines becomes a runtime_error naming the class; the original
        // exception's message is not kept.
        throw std::runtime_error("tvx_object::factory(" + name + ", _lines)");
    }
    return object.release();
}

bool is_line_class(const std::string& name)
{
    // Only exact, case-sensitive matches count, so "Conf" or "conf.txt" returns false.
    return name == "conf" || name == "ntvd" || name == "filter" || name == "txt" ||
           name == "ts2float";
}

}  // namespace tvx_object
