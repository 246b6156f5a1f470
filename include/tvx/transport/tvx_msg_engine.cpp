/*
 * Registers the engine-side message classes with the object factory and gives bodies to the few
 * members the header leaves out. Most classes carry their payload in the scalar base and need
 * nothing here. The composite status and replay-start messages build their pair payloads in
 * constructors.
 */
#include "tvx/transport/tvx_msg_engine.h"

#include "tvx/objects/tvx_object_factory.h"

// In factory-table order.  The relaunch message and "msg_dont_send" have no
// row of their own.
TVX_REGISTER_OBJECT(TVX_MSG_MCP_Launch_Process)
TVX_REGISTER_OBJECT(TVX_MSG_MCP_Process_Launched)
TVX_REGISTER_OBJECT(TVX_MSG_MCP_Kill_Process)
TVX_REGISTER_OBJECT(TVX_MSG_MCP_Process_Killed)
TVX_REGISTER_OBJECT(TVX_MSG_Get_Engine_Status)
TVX_REGISTER_OBJECT(TVX_MSG_Frontend_Connected)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Alive_Mode)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Allow_Monitoring)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Queue_Status)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Process_Status)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Process_And_Queue_Status)
TVX_REGISTER_OBJECT(TVX_MSG_Engine_Status)
TVX_REGISTER_OBJECT(TVX_MSG_FServer_Discarded_Messages)
TVX_REGISTER_OBJECT(TVX_MSG_Get_Engine_Process_And_Queue_Status)
TVX_REGISTER_OBJECT(TVX_MSG_TCP_Connection_Closed)
TVX_REGISTER_OBJECT(TVX_MSG_TCP_All_Connections_Closed)
TVX_REGISTER_OBJECT(TVX_MSG_SIGHUP)
TVX_REGISTER_OBJECT(TVX_MSG_SIGKILL)
TVX_REGISTER_OBJECT(TVX_MSG_Calculate_RCS_Percentiles)
TVX_REGISTER_OBJECT(TVX_MSG_RCS_Percentiles)
TVX_REGISTER_OBJECT(TVX_MSG_Latency)
TVX_REGISTER_OBJECT(TVX_MSG_Adjust_Clock)
TVX_REGISTER_OBJECT(TVX_MSG_Test_Connection)
TVX_REGISTER_OBJECT(TVX_MSG_Flush_After_Replay)
TVX_REGISTER_OBJECT(TVX_MSG_Zero_Channels)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Start)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Started)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Pause)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Resume)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Step)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Stop)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Stopped)
TVX_REGISTER_OBJECT(TVX_MSG_Object_Replay_Replayed)
TVX_REGISTER_OBJECT(TVX_MSG_TSplit_Manual_Trigger_On)
TVX_REGISTER_OBJECT(TVX_MSG_TSplit_Manual_Trigger_Off)
TVX_REGISTER_OBJECT(TVX_MSG_NTVD_Line)
TVX_REGISTER_OBJECT(TVX_MSG_Set_Log_Prio_Filter)
TVX_REGISTER_OBJECT(TVX_MSG_Sleep)

bool TVX_MSG_Engine_Status::marshal(ACE_OutputCDR& cdr) const { return ::marshal(cdr, status); }

// Reads into a local first, so a short or damaged payload throws and the previous status stays in
// place.
void TVX_MSG_Engine_Status::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    std::string received;
    if (!::demarshal(cdr, received, version))
        tvx_cdr::throw_invalid_block();
    status = std::move(received);
}

// Packs the processes first and the queues second, the same order the payload is written and read.
TVX_MSG_Engine_Process_And_Queue_Status::TVX_MSG_Engine_Process_And_Queue_Status(
    const TVX_Engine_Process_Status& processes, const TVX_Engine_Queue_Status& queues)
    : TVX_Object_Class(value_type(processes, queues))
{
}

// A default-constructed replay start names the list file "/usr/engine/rply.list" with text "root",
// flag true and number zero rather than empty values. The inherited constructors still take an
// explicit payload.
TVX_MSG_Object_Replay_Start::TVX_MSG_Object_Replay_Start()
    : TVX_Object_Class(value_type({"/usr/engine/rply.list", "root"}, {true, 0}))
{
}
