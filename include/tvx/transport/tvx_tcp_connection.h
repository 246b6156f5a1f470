#ifndef TVX_TVX_TCP_CONNECTION_H
#define TVX_TVX_TCP_CONNECTION_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/uio.h>

#include <ace/SOCK_Stream.h>

#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/transport/tvx_worker_base.h"

class ACE_Message_Block;
class TVX_TCP_Connection;

// Called by the input thread after each read it has processed: the callback
// data, the owner's id and the number of bytes read.
using TVX_Receive_Callback = void (*)(void* data, const std::string& id, const std::size_t& bytes);

// Bytes taken from the socket at a time.
constexpr std::size_t tvx_tcp_read_size = 65536;
// The longest frame a reader accepts, length word included: the largest
// packed-object body plus room for its header.  A longer length word is
// hostile or corrupt, and a text line longer than this is never ended.
constexpr uint64_t tvx_tcp_max_frame = 4ull + TVX_Packed_Object::max_body + (1u << 20);
// Read buffers up to this size grow by doubling and stay when emptied;
// larger ones go back once what needed them is taken.
constexpr std::size_t tvx_tcp_read_keep = std::size_t{4} << 20;
// The capacity a connection's read buffer grows to when `used` bytes wait
// in `capacity` and a read of tvx_tcp_read_size must fit; `needed` is what
// the buffer holds once what waits is whole (the frame its length word
// announces, a raw block, the longest line and a byte).  In whole reads: up
// to tvx_tcp_read_keep at least doubling, so that a frame is not copied
// once per read; past it straight to `needed` and one read, once, since a
// doubling there holds the old and the new buffer at once, about twice the
// longest frame.  `capacity` when it has room already.
std::size_t tvx_tcp_read_capacity(const std::size_t& used, const std::size_t& capacity,
                                  const std::size_t& needed);
// Most pieces, and about the most bytes, that one write gathers.
constexpr std::size_t tvx_tcp_batch_parts = 128;
constexpr std::size_t tvx_tcp_batch_bytes = 256 * 1024;
// Elements of a connection's own send queue.
constexpr std::size_t tvx_local_send_queue_elements = 32;
constexpr std::size_t tvx_remote_send_queue_elements = 128;

// The service name of a port ("logger_data" for 9010, ...), used in the ids
// of clients and servers; any other port as its decimal number.
std::string port_name(const uint16_t& port);

// Whether a retry count earns a notice: multiples of ten whose tenth is a
// power of two not below `least_tenth` (1: 10, 20, 40, ...; 2: 20, 40, ...).
bool retry_notice_due(const unsigned& count, const unsigned& least_tenth);

// Enqueues the object packed (a TVX_SOp: an owning pointer) in waits of
// tvx_poll_interval while the queue is full, for as long as `keep_waiting`
// holds.  Returns "" on success, else the queue's error ("Queue timed out"
// when waiting was given up); the caller keeps what it passed on failure.
std::string enqueue_in_steps(const TVX_Object& object, TVX_Queue* queue,
                             const std::function<bool()>& keep_waiting);

// Reads the socket, cuts the bytes into objects and puts them on the receive
// queue as owning pointers.
class TVX_TCP_Connection_Input_Helper : public TVX_Worker_Base {
public:
    explicit TVX_TCP_Connection_Input_Helper(TVX_TCP_Connection& connection);
    ~TVX_TCP_Connection_Input_Helper() override;
    int svc() override;

private:
    int loop();
    // Makes room for one more read; false when the memory cannot be had.
    bool reserve_read();
    // What the buffer holds once the bytes waiting in it are whole.
    std::size_t needed() const;
    // Each returns false when the connection must close.
    bool take_raw_block();
    bool take_frames();
    bool take_lines(const std::string& terminator);
    // Puts a received object on the receive queue, waiting for room in
    // bounded steps; a stop deletes it.  Throws on a queue failure.
    void deliver(std::unique_ptr<TVX_Object> object);
    // False when the connection must close: a body that would inflate to
    // more than the whole inflation budget, or a stop while waiting for it.
    bool frame_received(const char* body, const std::size_t& length);
    void log_cannot_make_sop();

    TVX_TCP_Connection& connection_;
    // Bytes left free at the front of the buffer: a frame there has its
    // packed object on an 8-byte boundary, read in place rather than first
    // copied whole to an aligned buffer.
    const std::size_t lead_;
    // Received bytes not yet taken: [offset_, used_) of data_.
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t offset_ = 0;
};

// Inflated bytes a server lets be in flight at once, by default.
constexpr std::size_t tvx_default_inflation_budget = std::size_t{512} << 20;
// Bodies that inflate to no more than this go without the budget: each
// connection holds that much at most, less than its read buffer may.
constexpr std::size_t tvx_unbudgeted_inflation = std::size_t{1} << 20;

// The bytes that compressed bodies may inflate to at one time across the
// connections that share it (a server's), granted in the order asked.
class TVX_Inflation_Budget {
public:
    explicit TVX_Inflation_Budget(const std::size_t& total = tvx_default_inflation_budget)
        : total_(total) {}
    std::size_t total() const;
    void set_total(const std::size_t& total);
    std::size_t in_use() const;
    // How many wait for room.
    std::size_t waiting() const;
    // Takes `bytes` once they fit, waiting in steps of a poll interval while
    // `keep_waiting` holds; false when given up.  More than the total never
    // fits: the caller refuses that first.
    bool take(const std::size_t& bytes, const std::function<bool()>& keep_waiting);
    void give(const std::size_t& bytes);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t total_;
    std::size_t used_ = 0;
    uint64_t next_ticket_ = 0;
    std::deque<uint64_t> waiting_;
};

// Takes owning pointers from the send queue and writes them to the socket.
// What waits in the queue goes out together, in one write of up to
// tvx_tcp_batch_parts pieces, in the order of the queue.  A batch that is
// not written whole goes back first in line, in its order, for the next
// connection: a peer that read part of it before the connection died gets
// those objects again (at least once, never lost).
class TVX_TCP_Connection_Output_Helper : public TVX_Worker_Base {
public:
    TVX_TCP_Connection_Output_Helper(TVX_TCP_Connection& connection, const bool& send_dont_send);
    ~TVX_TCP_Connection_Output_Helper() override;
    int svc() override;

private:
    enum class Sent { all, failed, stopped };

    int loop();
    // Adds the object's bytes to the batch; a "msg_sleep" first sends the
    // batch, then pauses.  False when the thread must end.
    bool add_object(std::unique_ptr<TVX_Object> object);
    void add_frame(const TVX_Object& object);
    void add_part(const char* data, const std::size_t& length);
    // Sends and empties the batch; false when the thread must end, the
    // batch then given back.
    bool flush();
    // Puts the batch's objects back at the head of the send queue in their
    // order and empties the batch; what the queue refuses is reported and
    // deleted.
    void give_back();
    void report_lost(const std::string& error);
    Sent send_parts();
    // A pause in bounded steps; false when stopped on the way.
    bool pause(const ACE_Time_Value& length);

    TVX_TCP_Connection& connection_;
    bool send_dont_send_;
    // The batch: the pieces to write, what holds their bytes, and the
    // queue's objects in it, held until written.
    std::vector<iovec> parts_;
    std::vector<ACE_Message_Block*> blocks_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<TVX_Object>> objects_;
    std::size_t batch_bytes_ = 0;
};

// One connected socket with a send queue, an optional receive queue and two
// threads.  Framed mode: every object goes as a 4-byte big-endian length
// (counting itself) and its packed object, compressed unless the peer is on
// the local host; "buf" and "plain_text" go out as their bytes.  The receiver
// reads frames, raw blocks (block size > 0) or text lines (CR or LF), by its
// own mode.
class TVX_TCP_Connection {
public:
    // Takes the stream over.  A null send queue: the connection's own, sized
    // for 32 elements for a peer on the local host, else 128.  A null receive
    // queue: received bytes are read and dropped.
    TVX_TCP_Connection(const std::string& owner_name, const std::string& owner_id,
                       ACE_SOCK_Stream* stream, TVX_Queue* send_queue, TVX_Queue* receive_queue,
                       const std::string& name, const bool& push_route,
                       const uint32_t& block_size, const bool& cr, const bool& lf,
                       void* receive_callback_data = nullptr,
                       TVX_Receive_Callback receive_callback = nullptr);
    // Shuts the socket down, joins both threads, then closes the socket and
    // deletes what waits in its own send queue.
    ~TVX_TCP_Connection();
    TVX_TCP_Connection(const TVX_TCP_Connection&) = delete;
    TVX_TCP_Connection& operator=(const TVX_TCP_Connection&) = delete;

    // Starts the input thread, then the output thread.  Without a receive
    // queue and text mode, the output first tells the peer "msg_dont_send".
    void start();

    bool alive() const { return alive_.load(); }
    void set_dead() { alive_.store(false); }
    bool peer_refuses() const { return peer_refuses_.load(); }
    void set_peer_refuses() { peer_refuses_.store(true); }
    std::string name() const { return name_; }
    TVX_Queue* send_queue() const { return send_queue_; }
    TVX_Queue* receive_queue() const { return receive_queue_; }
    uint32_t block_size() const { return block_size_; }
    bool text_mode() const { return cr_ || lf_; }
    bool cr() const { return cr_; }
    bool lf() const { return lf_; }
    bool push_route() const { return push_route_; }
    // Whether bodies go out uncompressed.
    bool local() const { return local_; }
    std::string owner_name() const { return owner_name_; }
    std::string owner_id() const { return owner_id_; }
    ACE_HANDLE handle() const { return stream_->get_handle(); }
    // Shared with other connections, it bounds what their compressed bodies
    // inflate to at once; none by default.  Set before start().
    void set_inflation_budget(TVX_Inflation_Budget* budget) { inflation_budget_ = budget; }

private:
    friend class TVX_TCP_Connection_Input_Helper;

    const std::string owner_name_;
    const std::string owner_id_;
    std::unique_ptr<ACE_SOCK_Stream> stream_;
    TVX_Queue* send_queue_;
    TVX_Queue* receive_queue_;
    const std::string name_;
    const bool push_route_;
    std::unique_ptr<TVX_TCP_Connection_Output_Helper> output_;
    std::unique_ptr<TVX_TCP_Connection_Input_Helper> input_;
    void* receive_callback_data_;
    TVX_Receive_Callback receive_callback_;
    TVX_Queue own_send_queue_;
    TVX_Inflation_Budget* inflation_budget_ = nullptr;
    std::atomic<bool> alive_{true};
    std::atomic<bool> peer_refuses_{false};
    const uint32_t block_size_;
    const bool cr_;
    const bool lf_;
    const bool local_;
    // Whether a read waits (a poll interval at most) by itself.
    bool recv_waits_ = false;
};

#endif
