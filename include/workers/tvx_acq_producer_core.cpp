#include "workers/tvx_acq_producer_core.h"

#include <atomic>

#include <ace/Log_Msg.h>

#include "tvx/signals/tvx_acq_data.h"
#include "workers/tvx_core_factory.h"

namespace {

std::atomic<uint16_t> acq_producer_listening_port{TVX_ACQ_Producer_Core::service_port};

}  // namespace

TVX_ACQ_Producer_Core::TVX_ACQ_Producer_Core(const std::string& name, const std::string& program)
    : TVX_Core_Base(name, program), instance_name_(name)
{
}

TVX_ACQ_Producer_Core::~TVX_ACQ_Producer_Core()
{
    server_.reset();
    // Each waiting element owns a clone that nobody will take now.
    discard_queue(&data_queue_);
}

std::set<std::string> TVX_ACQ_Producer_Core::conf_files(const std::string&) { return {}; }

void TVX_ACQ_Producer_Core::set_listening_port(const uint16_t& port)
{
    acq_producer_listening_port = port == 0 ? service_port : port;
}

uint16_t TVX_ACQ_Producer_Core::listening_port() { return acq_producer_listening_port; }

void TVX_ACQ_Producer_Core::start_server()
{
    // Framed, no receive queue (so every consumer is first told
    // "msg_dont_send"), no notices, no routes pushed.
    auto server = std::make_unique<TVX_TCP_Server>(instance_name_, service_port, &data_queue_,
                                                   nullptr, false, false, 0, false, false);
    const uint16_t port = listening_port();
    if (port != service_port)
        server->set_listening_port(port);
    if (server->activate() != 0) {
        // Nothing would ever empty the data queue; the next unit tries again.
        ACE_Log_Msg::instance()->log(LM_ERROR, "%s; Cannot start the server",
                                     origin("TVX_ACQ_Producer_Core::process_tvu()"));
        return;
    }
    server_ = std::move(server);
}

int TVX_ACQ_Producer_Core::process_tvu()
{
    if (!server_)
        start_server();
    // Looked up without TVX_TVU::data(), which would add an empty "data"
    // list to a unit that has none: the unit must stay as it came.
    const TVU_Map& lists = tvu()->lists();
    const auto data = lists.find("data");
    if (!server_ || data == lists.end() || data->second.empty() || !data->second.front() ||
        data->second.front()->class_name() != TVX_ACQ_Data::static_class_name())
        return 0;

    // One clone per block; a full queue holds the chain back for as long as
    // the server's thread runs to empty it.
    std::unique_ptr<TVX_Object> clone(data->second.front()->clone());
    const TVX_TCP_Server* server = server_.get();
    if (enqueue_in_steps(TVX_SOp(clone.get()), &data_queue_,
                         [server] { return server->thr_count() > 0; })
            .empty())
        clone.release();  // the server's now
    return 0;
}

TVX_REGISTER_CORE("acq_producer", TVX_ACQ_Producer_Core)
