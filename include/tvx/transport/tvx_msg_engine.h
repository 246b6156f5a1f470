#ifndef TVX_TVX_MSG_ENGINE_H
#define TVX_TVX_MSG_ENGINE_H

// Messages between the services besides the file service: the processing
// engine, the master control process, the replay of stored objects, the
// manual trigger, the TCP layer's own notices and a few others.  Most of them
// are vocabulary that peers send and expect; their class-name strings and
// payload layouts are what those peers rely on.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <ace/Time_Value.h>

#include "tvx/transport/tvx_msg_base.h"
#include "utils/timestamp.h"

// Per process name: a flag and a number.
using TVX_Engine_Process_Status = std::map<std::string, std::pair<bool, ACE_CDR::Float>>;
// Per queue name: a count.
using TVX_Engine_Queue_Status = std::map<std::string, ACE_CDR::ULong>;

// --- engine ------------------------------------------------------------------

class TVX_MSG_Get_Engine_Status : public TVX_Object_Class<TVX_MSG_Get_Engine_Status, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_get_engine_status"; }
};

// The engine's status text; written like a one-text message.
class TVX_MSG_Engine_Status : public TVX_Object_Class<TVX_MSG_Engine_Status, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_engine_status"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::string status;
};

class TVX_MSG_Engine_Alive_Mode : public TVX_Object_Class<TVX_MSG_Engine_Alive_Mode, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_get_engine_alive_mode"; }
};

class TVX_MSG_Engine_Allow_Monitoring
    : public TVX_Object_Class<TVX_MSG_Engine_Allow_Monitoring, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_allow_monitoring"; }
};

class TVX_MSG_Get_Engine_Process_And_Queue_Status
    : public TVX_Object_Class<TVX_MSG_Get_Engine_Process_And_Queue_Status, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_get_engine_process_and_queue_status"; }
};

class TVX_MSG_Engine_Process_Status
    : public TVX_Object_Class<TVX_MSG_Engine_Process_Status,
                              TVX_MSG_Scalar_Base<TVX_Engine_Process_Status>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_process_status"; }
};

class TVX_MSG_Engine_Queue_Status
    : public TVX_Object_Class<TVX_MSG_Engine_Queue_Status,
                              TVX_MSG_Scalar_Base<TVX_Engine_Queue_Status>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_queue_status"; }
};

// The process map, then the queue map.  Its clone is a full copy like every
// other message's: a clone that lost its route stack would be delivered to
// every peer.
class TVX_MSG_Engine_Process_And_Queue_Status
    : public TVX_Object_Class<
          TVX_MSG_Engine_Process_And_Queue_Status,
          TVX_MSG_Scalar_Base<std::pair<TVX_Engine_Process_Status, TVX_Engine_Queue_Status>>> {
public:
    TVX_MSG_Engine_Process_And_Queue_Status() = default;
    TVX_MSG_Engine_Process_And_Queue_Status(const TVX_Engine_Process_Status& processes,
                                            const TVX_Engine_Queue_Status& queues);
    static std::string static_class_name() { return "msg_mcp_process_and_queue_status"; }
};

// --- master control process ----------------------------------------------------

// A process to launch and a flag.
class TVX_MSG_MCP_Launch_Process
    : public TVX_Object_Class<TVX_MSG_MCP_Launch_Process,
                              TVX_MSG_Scalar_Base<std::pair<std::string, bool>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_launch_process"; }
};

// Peers know no relaunch name of its own: it travels under the launch
// message's name and is received as a launch request with the same payload.
// Hence it has no factory row.
class TVX_MSG_MCP_Relaunch_Process
    : public TVX_Object_Class<TVX_MSG_MCP_Relaunch_Process,
                              TVX_MSG_Scalar_Base<std::pair<std::string, bool>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_launch_process"; }
};

class TVX_MSG_MCP_Process_Launched
    : public TVX_Object_Class<TVX_MSG_MCP_Process_Launched, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_process_launched"; }
};

class TVX_MSG_MCP_Kill_Process
    : public TVX_Object_Class<TVX_MSG_MCP_Kill_Process, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_kill_process"; }
};

class TVX_MSG_MCP_Process_Killed
    : public TVX_Object_Class<TVX_MSG_MCP_Process_Killed, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_mcp_process_killed"; }
};

// --- object replay ---------------------------------------------------------------

// ((list file, text), (flag, number)).
class TVX_MSG_Object_Replay_Start
    : public TVX_Object_Class<TVX_MSG_Object_Replay_Start,
                              TVX_MSG_Scalar_Base<std::pair<std::pair<std::string, std::string>,
                                                            std::pair<bool, ACE_CDR::Long>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    TVX_MSG_Object_Replay_Start();
    static std::string static_class_name() { return "msg_object_replay_start"; }
};

class TVX_MSG_Object_Replay_Started
    : public TVX_Object_Class<TVX_MSG_Object_Replay_Started, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_started"; }
};

class TVX_MSG_Object_Replay_Pause : public TVX_Object_Class<TVX_MSG_Object_Replay_Pause, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_pause"; }
};

class TVX_MSG_Object_Replay_Resume
    : public TVX_Object_Class<TVX_MSG_Object_Replay_Resume, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_resume"; }
};

class TVX_MSG_Object_Replay_Step : public TVX_Object_Class<TVX_MSG_Object_Replay_Step, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_step"; }
};

class TVX_MSG_Object_Replay_Stop : public TVX_Object_Class<TVX_MSG_Object_Replay_Stop, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_stop"; }
};

class TVX_MSG_Object_Replay_Stopped
    : public TVX_Object_Class<TVX_MSG_Object_Replay_Stopped, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_object_replay_stopped"; }
};

// ((text, flag), ((number, number), (float, number))).
class TVX_MSG_Object_Replay_Replayed
    : public TVX_Object_Class<
          TVX_MSG_Object_Replay_Replayed,
          TVX_MSG_Scalar_Base<std::pair<std::pair<std::string, bool>,
                                        std::pair<std::pair<ACE_CDR::ULong, ACE_CDR::ULong>,
                                                  std::pair<ACE_CDR::Float, ACE_CDR::ULong>>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_object_replay_replayed"; }
};

// Processing cores take a unit of this class apart from ordinary data.
class TVX_MSG_Flush_After_Replay : public TVX_Object_Class<TVX_MSG_Flush_After_Replay, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_flush_after_replay"; }
};

// --- manual trigger of the event splitting -----------------------------------------

class TVX_MSG_TSplit_Manual_Trigger_On
    : public TVX_Object_Class<TVX_MSG_TSplit_Manual_Trigger_On, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_tsplit_manual_trigger_on"; }
};

class TVX_MSG_TSplit_Manual_Trigger_Off
    : public TVX_Object_Class<TVX_MSG_TSplit_Manual_Trigger_Off, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_tsplit_manual_trigger_off"; }
};

// --- connections ---------------------------------------------------------------------

// The name of the connection the TCP server deleted.
class TVX_MSG_TCP_Connection_Closed
    : public TVX_Object_Class<TVX_MSG_TCP_Connection_Closed, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_tcp_connection_closed"; }
};

class TVX_MSG_TCP_All_Connections_Closed
    : public TVX_Object_Class<TVX_MSG_TCP_All_Connections_Closed, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_all_tcp_connections_closed"; }
};

// A probe the receiving side of a connection drops unread.
class TVX_MSG_Test_Connection : public TVX_Object_Class<TVX_MSG_Test_Connection, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_test_connection"; }
};

// Tells the peer not to send on this connection.  Recognised by its packed
// class name before unpacking, so it has no factory row.
class TVX_MSG_Dont_Send : public TVX_Object_Class<TVX_MSG_Dont_Send, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_dont_send"; }
};

class TVX_MSG_Frontend_Connected
    : public TVX_Object_Class<TVX_MSG_Frontend_Connected,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::string>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_frontend_connected"; }
};

// How many messages the file service discarded.
class TVX_MSG_FServer_Discarded_Messages
    : public TVX_Object_Class<TVX_MSG_FServer_Discarded_Messages,
                              TVX_MSG_Scalar_Base<ACE_CDR::ULong>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fserver_discarded_messages"; }
};

// --- others ----------------------------------------------------------------------------

class TVX_MSG_Adjust_Clock
    : public TVX_Object_Class<TVX_MSG_Adjust_Clock, TVX_MSG_Scalar_Base<ACE_CDR::Float>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_adjust_clock"; }
};

// A pause of a connection's output instead of a send.
class TVX_MSG_Sleep : public TVX_Object_Class<TVX_MSG_Sleep, TVX_MSG_Scalar_Base<ACE_Time_Value>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_sleep"; }
};

class TVX_MSG_Set_Log_Prio_Filter
    : public TVX_Object_Class<TVX_MSG_Set_Log_Prio_Filter, TVX_MSG_Scalar_Base<ACE_CDR::ULong>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_set_log_prio_filter"; }
};

class TVX_MSG_NTVD_Line
    : public TVX_Object_Class<TVX_MSG_NTVD_Line,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::string>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_ntvd_line"; }
};

class TVX_MSG_Zero_Channels
    : public TVX_Object_Class<TVX_MSG_Zero_Channels,
                              TVX_MSG_Scalar_Base<std::vector<ACE_CDR::ULong>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_zero_channels"; }
};

class TVX_MSG_Latency
    : public TVX_Object_Class<TVX_MSG_Latency, TVX_MSG_Scalar_Base<std::vector<Timestamp>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_latency"; }
};

class TVX_MSG_Calculate_RCS_Percentiles
    : public TVX_Object_Class<
          TVX_MSG_Calculate_RCS_Percentiles,
          TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<ACE_CDR::Float>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_calculate_rcs_percentiles"; }
};

class TVX_MSG_RCS_Percentiles
    : public TVX_Object_Class<
          TVX_MSG_RCS_Percentiles,
          TVX_MSG_Scalar_Base<std::pair<
              std::string,
              std::vector<std::pair<ACE_CDR::Float, std::pair<ACE_CDR::Float, ACE_CDR::ULong>>>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_rcs_percentiles"; }
};

class TVX_MSG_SIGHUP : public TVX_Object_Class<TVX_MSG_SIGHUP, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_sighup"; }
};

class TVX_MSG_SIGKILL : public TVX_Object_Class<TVX_MSG_SIGKILL, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_sigkill"; }
};

#endif
