#ifndef TVX_WORKERS_TVX_ACQ_PRODUCER_CORE_H
#define TVX_WORKERS_TVX_ACQ_PRODUCER_CORE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/transport/tvx_tcp_server.h"
#include "workers/tvx_core_base.h"

// The core "acq_producer": publishes every block of acquired data that
// passes through its chain to any number of TCP consumers (viewers,
// recorders) on port 9099.  Its first unit starts the server; from then on
// each "acqdata" block goes, as one clone, onto the server's send queue,
// which hands it to every connected consumer and deletes it when nobody
// listens.  The unit itself is never changed, and no configuration is read.
class TVX_ACQ_Producer_Core : public TVX_Core_Base {
public:
    static constexpr uint16_t service_port = 9099;

    TVX_ACQ_Producer_Core(const std::string& name, const std::string& program);
    // Deletes the server (its threads end, every consumer is closed), then
    // the blocks still waiting for it.
    ~TVX_ACQ_Producer_Core() override;

    using TVX_Core_Base::process_tvu;

    // Always empty: the core reads no configuration.
    static std::set<std::string> conf_files(const std::string& name);

    // The instance name whole, as given to the factory: it names the server.
    // (name() is cut at the last ":".)
    std::string instance_name() const { return instance_name_; }

    // The publishing server; null before the first unit.
    const TVX_TCP_Server* server() const { return server_.get(); }
    // Its send queue, for measuring what publishing adds to it.
    TVX_Queue* data_queue() { return &data_queue_; }

    // Tests only: the port on which producers created from now on listen,
    // while their server keeps 9099 as its own port (its id and its rule
    // for full consumers).  0 restores 9099.
    static void set_listening_port(const uint16_t& port);
    static uint16_t listening_port();

private:
    int process_tvu() override;
    void start_server();

    std::string instance_name_;
    // Declared first so that it outlives the server that reads it.
    TVX_Queue data_queue_;
    std::unique_ptr<TVX_TCP_Server> server_;
};

#endif
