#include "tvx/transport/tvx_tcp_connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>
#include <ace/OS_NS_unistd.h>

#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_text_objects.h"
#include "utils/convert.h"

namespace {

const char* const input_method = "TVX_TCP_Connection_Input_Helper::svc()";
const char* const output_method = "TVX_TCP_Connection_Output_Helper::svc()";
const char* const cannot_make_sop = "Cannot make a SOp from received data, discarding...";
const char* const lost_element =
    "Connection lost, cannot put a taken element back on the send queue";

constexpr int poll_ms = 100;

// Whether the socket became ready for `events` within one poll interval;
// true also on a socket error, which the following call then reports.
bool ready(const ACE_HANDLE& handle, const short& events)
{
    pollfd p{handle, events, 0};
    const int n = ::poll(&p, 1, poll_ms);
    return n != 0;
}

uint32_t read_be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

}  // namespace

// --- Ports and notices ----------------------------------------------------------------

std::string port_name(const uint16_t& port)
{
    switch (port) {
    case 4210: return "dtacq_data";
    case 4222: return "dtacq_ctrl";
    case 8998: return "dws_data";
    case 8999: return "dws_ctrl";
    case 9000: return "fserver_data";
    case 9001: return "logger_echo";
    case 9002: return "engine_data";
    case 9003: return "engine_mirror";
    case 9010: return "logger_data";
    case 9020: return "mcp_ctrl";
    case 9021: return "engine_ctrl";
    case 9023: return "acq_bmc_ctrl";
    case 9090: return "quendo_server";
    case 9091: return "gps_server";
    case 9092: return "xml_server";
    case 9093: return "logger_txt_echo";
    default: return Convert::unsigned2str(port);
    }
}

bool retry_notice_due(const unsigned& count, const unsigned& least_tenth)
{
    if (count == 0 || count % 10 != 0)
        return false;
    const unsigned tenth = count / 10;
    return tenth >= least_tenth && (tenth & (tenth - 1)) == 0;
}

std::size_t tvx_tcp_read_capacity(const std::size_t& used, const std::size_t& capacity,
                                  const std::size_t& needed)
{
    if (capacity >= used && capacity - used >= tvx_tcp_read_size)
        return capacity;
    const auto whole_reads = [](const std::size_t& bytes) {
        return (bytes + tvx_tcp_read_size - 1) / tvx_tcp_read_size * tvx_tcp_read_size;
    };
    const std::size_t least = whole_reads(used + tvx_tcp_read_size);
    const std::size_t doubled = std::max(least, whole_reads(2 * capacity));
    if (doubled <= tvx_tcp_read_keep)
        return doubled;
    return std::max(least, whole_reads(needed + tvx_tcp_read_size));
}

std::string enqueue_in_steps(const TVX_Object& object, TVX_Queue* queue,
                             const std::function<bool()>& keep_waiting)
{
    for (;;) {
        const std::string error = enqueue_object(object, queue, &tvx_poll_interval);
        if (error != "Queue timed out" || !keep_waiting())
            return error;
    }
}

// --- TVX_Inflation_Budget -------------------------------------------------------------

std::size_t TVX_Inflation_Budget::total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void TVX_Inflation_Budget::set_total(const std::size_t& total)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        total_ = total;
    }
    changed_.notify_all();
}

std::size_t TVX_Inflation_Budget::in_use() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

std::size_t TVX_Inflation_Budget::waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

bool TVX_Inflation_Budget::take(const std::size_t& bytes, const std::function<bool()>& keep_waiting)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    // First come, first served: a large body is not passed over for ever by
    // smaller ones that fit meanwhile.
    while (waiting_.front() != ticket || used_ + bytes > total_) {
        if (!keep_waiting()) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
            lock.unlock();
            changed_.notify_all();
            return false;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(poll_ms));
    }
    waiting_.pop_front();
    used_ += bytes;
    lock.unlock();
    changed_.notify_all();  // the next in line may fit too
    return true;
}

void TVX_Inflation_Budget::give(const std::size_t& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    changed_.notify_all();
}

// --- TVX_TCP_Connection --------------------------------------------------------------

TVX_TCP_Connection::TVX_TCP_Connection(const std::string& owner_name, const std::string& owner_id,
                                       ACE_SOCK_Stream* stream, TVX_Queue* send_queue,
                                       TVX_Queue* receive_queue, const std::string& name,
                                       const bool& push_route, const uint32_t& block_size,
                                       const bool& cr, const bool& lf,
                                       void* receive_callback_data,
                                       TVX_Receive_Callback receive_callback)
    : owner_name_(owner_name),
      owner_id_(owner_id),
      stream_(stream),
      send_queue_(send_queue ? send_queue : &own_send_queue_),
      receive_queue_(receive_queue),
      name_(name),
      push_route_(push_route),
      receive_callback_data_(receive_callback_data),
      receive_callback_(receive_callback),
      block_size_(block_size),
      cr_(cr),
      lf_(lf),
      local_(Convert::is_localhost(name))
{
    // Frames are written whole: small ones (log records, replies) must not
    // wait for the acknowledgement of the previous one.
    if (stream_ && stream_->get_handle() != ACE_INVALID_HANDLE) {
        const ACE_HANDLE handle = stream_->get_handle();
        const int on = 1;
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The input thread waits in the read itself, a poll interval at a
        // time: a poll before every read is one more system call per frame.
        const timeval wait{0, poll_ms * 1000};
        const int flags = ::fcntl(handle, F_GETFL);
        recv_waits_ = flags != -1 && ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                      ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    }
    if (!send_queue) {
        const std::size_t elements =
            local_ ? tvx_local_send_queue_elements : tvx_remote_send_queue_elements;
        set_water_marks(&own_send_queue_, elements, elements);
    }
}

TVX_TCP_Connection::~TVX_TCP_Connection()
{
    // A thread blocked on the socket must leave before the descriptor is
    // closed: a closed number can be handed to a new socket while the thread
    // still uses it.
    if (stream_ && stream_->get_handle() != ACE_INVALID_HANDLE)
        ::shutdown(stream_->get_handle(), SHUT_RDWR);
    if (output_) {
        output_->request_stop();
        // Its own queue has no other reader: wake the thread from its wait.
        if (send_queue_ == &own_send_queue_)
            own_send_queue_.pulse();
    }
    output_.reset();
    input_.reset();
    if (stream_)
        stream_->close();
    stream_.reset();
    if (send_queue_ == &own_send_queue_) {
        discard_queue(&own_send_queue_);
        own_send_queue_.flush();
    }
}

void TVX_TCP_Connection::start()
{
    input_ = std::make_unique<TVX_TCP_Connection_Input_Helper>(*this);
    if (input_->activate() != 0)
        set_dead();
    output_ = std::make_unique<TVX_TCP_Connection_Output_Helper>(*this,
                                                                 !receive_queue_ && !text_mode());
    if (output_->activate() != 0)
        set_dead();
}

// --- Input ---------------------------------------------------------------------------------

TVX_TCP_Connection_Input_Helper::TVX_TCP_Connection_Input_Helper(TVX_TCP_Connection& connection)
    : TVX_Worker_Base(connection.owner_name(), connection.owner_id()),
      connection_(connection),
      lead_(connection.block_size() == 0 && !connection.text_mode() ? 4 : 0),
      used_(lead_),
      offset_(lead_)
{
}

TVX_TCP_Connection_Input_Helper::~TVX_TCP_Connection_Input_Helper()
{
    stop();
    std::free(data_);
}

int TVX_TCP_Connection_Input_Helper::svc()
{
    return run_svc(input_method, [this] { return loop(); });
}

void TVX_TCP_Connection_Input_Helper::log_cannot_make_sop()
{
    ACE_Log_Msg::instance()->log(LM_ERROR, "%s; %s", log_prefix(input_method).c_str(),
                                 cannot_make_sop);
}

std::size_t TVX_TCP_Connection_Input_Helper::needed() const
{
    if (connection_.block_size() > 0)
        return lead_ + connection_.block_size();
    // A longer line ends the connection.
    if (connection_.text_mode())
        return lead_ + tvx_tcp_max_frame + 1;
    // take_frames has checked the length word.
    const std::size_t waiting = used_ - offset_;
    return lead_ + (waiting >= 4 ? read_be32(data_ + offset_) : waiting);
}

bool TVX_TCP_Connection_Input_Helper::reserve_read()
{
    const std::size_t waiting = used_ - offset_;
    // A buffer grown for a large frame goes back once that frame is taken.
    if (waiting == 0 && capacity_ > tvx_tcp_read_keep) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    // Taken bytes go first, once per read rather than once per frame.
    if (offset_ != lead_) {
        if (waiting > 0)
            std::memmove(data_ + lead_, data_ + offset_, waiting);
        offset_ = lead_;
        used_ = lead_ + waiting;
    }
    const std::size_t wanted = tvx_tcp_read_capacity(used_, capacity_, needed());
    if (wanted == capacity_)
        return true;
    char* grown = static_cast<char*>(std::realloc(data_, wanted));
    if (!grown)
        return false;
    data_ = grown;
    capacity_ = wanted;
    return true;
}

void TVX_TCP_Connection_Input_Helper::deliver(std::unique_ptr<TVX_Object> object)
{
    // Back-pressure from a full queue, in steps that keep the stop rule; a
    // stop deletes the object.
    const std::string error = enqueue_in_steps(TVX_SOp(object.get()), connection_.receive_queue(),
                                               [this] { return !stopped(); });
    if (error.empty())
        object.release();  // the queue's now
    else if (error != "Queue timed out")
        throw std::runtime_error(error);
}

bool TVX_TCP_Connection_Input_Helper::frame_received(const char* body, const std::size_t& length)
{
    ACE_Message_Block block(const_cast<char*>(body), length);
    block.wr_ptr(length);
    TVX_Packed_Object packed(&block);
    const std::string class_name = packed.class_name();
    if (class_name == TVX_MSG_Dont_Send::static_class_name()) {
        connection_.set_peer_refuses();
        return true;
    }
    if (class_name == TVX_MSG_Test_Connection::static_class_name())
        return true;
    if (connection_.push_route())
        packed.string_list().push_back(connection_.name());
    // A few hundred kilobytes can inflate to the largest body: many peers
    // doing so at once must not take all memory, so they take turns.
    TVX_Inflation_Budget* const budget = connection_.inflation_budget_;
    const std::size_t inflated = packed.zbuflen() ? packed.buflen() : 0;
    if (!budget || inflated <= tvx_unbudgeted_inflation) {
        deliver(std::unique_ptr<TVX_Object>(packed.make_object(false)));
        return true;
    }
    // It would never fit; the stream is closed as for a bad length word.
    if (inflated > budget->total()) {
        log_cannot_make_sop();
        return false;
    }
    if (!budget->take(inflated, [this] { return !stopped() && connection_.alive(); }))
        return false;
    std::unique_ptr<TVX_Object> object;
    try {
        object.reset(packed.make_object(false));
    } catch (...) {
        budget->give(inflated);
        throw;
    }
    budget->give(inflated);
    deliver(std::move(object));
    return true;
}

bool TVX_TCP_Connection_Input_Helper::take_frames()
{
    while (used_ - offset_ >= 4) {
        const char* frame = data_ + offset_;
        const uint64_t length = read_be32(frame);
        // No packed object fits in fewer bytes, and a longer claim would
        // have this thread buffer what never comes.  The stream cannot be
        // resynchronised after either.
        if (length < 5 || length > tvx_tcp_max_frame) {
            log_cannot_make_sop();
            return false;
        }
        if (used_ - offset_ < length)
            break;
        try {
            if (!frame_received(frame + 4, length - 4))
                return false;
        } catch (const std::exception&) {
            log_cannot_make_sop();
        }
        offset_ += length;
    }
    return true;
}

bool TVX_TCP_Connection_Input_Helper::take_raw_block()
{
    if (used_ - offset_ < connection_.block_size())
        return true;
    auto buf = std::make_unique<TVX_Buf>(data_ + offset_, static_cast<uint32_t>(used_ - offset_));
    offset_ = used_;
    try {
        deliver(std::move(buf));
    } catch (const std::exception&) {
        log_cannot_make_sop();
    }
    return true;
}

bool TVX_TCP_Connection_Input_Helper::take_lines(const std::string& terminator)
{
    const std::string_view text(data_ + offset_, used_ - offset_);
    std::size_t start = 0;
    bool failed = false;
    for (std::size_t end; (end = text.find(terminator, start)) != std::string_view::npos;
         start = end + terminator.size()) {
        if (failed || end == start)
            continue;  // the bytes go all the same
        try {
            deliver(std::make_unique<TVX_Plain_Text>(std::string(text.substr(start, end - start))));
        } catch (const std::exception&) {
            log_cannot_make_sop();
            failed = true;
        }
    }
    offset_ += start;
    // A line that never ends would grow the buffer without bound.
    if (used_ - offset_ > tvx_tcp_max_frame) {
        log_cannot_make_sop();
        return false;
    }
    return true;
}

int TVX_TCP_Connection_Input_Helper::loop()
{
    const ACE_HANDLE handle = connection_.handle();
    const std::string terminator =
        std::string(connection_.cr() ? "\r" : "") + (connection_.lf() ? "\n" : "");
    while (!stopped() && connection_.alive()) {
        if (!reserve_read()) {
            connection_.set_dead();
            ACE_Log_Msg::instance()->log(LM_ERROR, "%s; %s", log_prefix(input_method).c_str(),
                                         "malloc error");
            return 0;
        }
        const bool readable = connection_.recv_waits_ || ready(handle, POLLIN);
        if (stopped())
            return 0;
        if (!readable)
            continue;
        const ssize_t n = ::recv(handle, data_ + used_, tvx_tcp_read_size,
                                 connection_.recv_waits_ ? 0 : MSG_DONTWAIT);
        if (stopped())
            return 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0) {
            connection_.set_dead();
            return 0;
        }
        if (!connection_.receive_queue())
            continue;  // nobody wants them
        used_ += static_cast<std::size_t>(n);
        bool keep = true;
        if (connection_.block_size() > 0)
            keep = take_raw_block();
        else if (connection_.text_mode())
            keep = take_lines(terminator);
        else
            keep = take_frames();
        if (!keep) {
            connection_.set_dead();
            return 0;
        }
        if (connection_.receive_callback_)
            connection_.receive_callback_(connection_.receive_callback_data_,
                                          connection_.owner_id(), static_cast<std::size_t>(n));
    }
    return 0;
}

// --- Output --------------------------------------------------------------------------------

TVX_TCP_Connection_Output_Helper::TVX_TCP_Connection_Output_Helper(TVX_TCP_Connection& connection,
                                                                   const bool& send_dont_send)
    : TVX_Worker_Base(connection.owner_name(), connection.owner_id()),
      connection_(connection),
      send_dont_send_(send_dont_send)
{
}

TVX_TCP_Connection_Output_Helper::~TVX_TCP_Connection_Output_Helper()
{
    stop();
    for (ACE_Message_Block* block : blocks_)
        block->release();
}

int TVX_TCP_Connection_Output_Helper::svc()
{
    return run_svc(output_method, [this] { return loop(); });
}

void TVX_TCP_Connection_Output_Helper::add_part(const char* data, const std::size_t& length)
{
    if (length == 0)
        return;
    parts_.push_back({const_cast<char*>(data), length});
    batch_bytes_ += length;
}

void TVX_TCP_Connection_Output_Helper::add_frame(const TVX_Object& object)
{
    ACE_Message_Block* block =
        TVX_Packed_Object(object, false).message_block(!connection_.local());
    blocks_.push_back(block);
    const std::size_t length = block->length();
    const uint32_t frame_length = static_cast<uint32_t>(length + 4);
    std::string& word = texts_.emplace_back(4, '\0');
    word[0] = static_cast<char>(frame_length >> 24);
    word[1] = static_cast<char>(frame_length >> 16);
    word[2] = static_cast<char>(frame_length >> 8);
    word[3] = static_cast<char>(frame_length);
    add_part(word.data(), 4);
    add_part(block->rd_ptr(), length);
}

TVX_TCP_Connection_Output_Helper::Sent TVX_TCP_Connection_Output_Helper::send_parts()
{
    const ACE_HANDLE handle = connection_.handle();
    std::size_t index = 0;
    while (index < parts_.size()) {
        if (stopped())
            return Sent::stopped;
        if (!connection_.alive())
            return Sent::failed;
        msghdr message{};
        message.msg_iov = parts_.data() + index;
        message.msg_iovlen = parts_.size() - index;
        // MSG_NOSIGNAL: a peer that closed must not end the process.
        const ssize_t n = ::sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Waits for room only when there is none; a peer that stopped
            // reading must not hold the thread past a stop.
            ready(handle, POLLOUT);
            continue;
        }
        if (n <= 0)
            return Sent::failed;
        std::size_t left = static_cast<std::size_t>(n);
        while (index < parts_.size() && left >= parts_[index].iov_len) {
            left -= parts_[index].iov_len;
            ++index;
        }
        if (index < parts_.size()) {
            parts_[index].iov_base = static_cast<char*>(parts_[index].iov_base) + left;
            parts_[index].iov_len -= left;
        }
    }
    return Sent::all;
}

bool TVX_TCP_Connection_Output_Helper::flush()
{
    const Sent sent = parts_.empty() ? Sent::all : send_parts();
    if (sent == Sent::failed)
        connection_.set_dead();
    if (sent == Sent::all)
        objects_.clear();
    else
        give_back();
    parts_.clear();
    for (ACE_Message_Block* block : blocks_)
        block->release();
    blocks_.clear();
    texts_.clear();
    batch_bytes_ = 0;
    return sent == Sent::all;
}

void TVX_TCP_Connection_Output_Helper::report_lost(const std::string& error)
{
    ACE_Log_Msg::instance()->log(LM_ERROR, "%s; %s: %s, discarding...",
                                 log_prefix(output_method).c_str(), lost_element, error.c_str());
}

void TVX_TCP_Connection_Output_Helper::give_back()
{
    // From the last to the first: each goes in front of the one after it.
    TVX_Queue* queue = connection_.send_queue();
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        const std::string error = requeue_object(TVX_SOp(it->get()), queue);
        if (error.empty())
            it->release();  // the queue's again
        else
            report_lost(error);
    }
    objects_.clear();
}

bool TVX_TCP_Connection_Output_Helper::pause(const ACE_Time_Value& length)
{
    const ACE_Time_Value end = ACE_OS::gettimeofday() + length;
    for (;;) {
        const ACE_Time_Value left = end - ACE_OS::gettimeofday();
        if (left <= ACE_Time_Value::zero)
            return true;
        ACE_OS::sleep(left < tvx_poll_interval ? left : tvx_poll_interval);
        if (stopped())
            return false;
    }
}

bool TVX_TCP_Connection_Output_Helper::add_object(std::unique_ptr<TVX_Object> object)
{
    const std::string class_name = object->class_name();
    if (class_name == TVX_MSG_Sleep::static_class_name()) {
        // The pause comes between what was queued before and after it; a
        // batch given back takes the pause back behind it.
        const ACE_Time_Value length = static_cast<const TVX_MSG_Sleep&>(*object).value();
        objects_.push_back(std::move(object));
        return flush() && pause(length);
    }
    const TVX_Object& held = *objects_.emplace_back(std::move(object));
    if (class_name == TVX_Buf::static_class_name()) {
        const auto& bytes = static_cast<const TVX_Buf&>(held).bytes();
        add_part(bytes.data(), bytes.size());
    } else if (class_name == TVX_Plain_Text::static_class_name()) {
        if (!connection_.text_mode())
            ACE_Log_Msg::instance()->log(
                LM_NOTICE, "%s; Got TVX_Plain_Text, but neither CR not LF is set for this connectioin",
                log_prefix(output_method).c_str());
        std::string& text = texts_.emplace_back();
        for (const std::string& line : static_cast<const TVX_Plain_Text&>(held).lines()) {
            text += line;
            if (connection_.cr())
                text += '\r';
            if (connection_.lf())
                text += '\n';
        }
        add_part(text.data(), text.size());
    } else {
        add_frame(held);
    }
    return true;
}

int TVX_TCP_Connection_Output_Helper::loop()
{
    if (send_dont_send_) {
        send_dont_send_ = false;
        add_frame(TVX_MSG_Dont_Send());
        if (!flush())
            return 0;
    }
    TVX_Queue* queue = connection_.send_queue();
    while (!stopped()) {
        // A dead connection takes nothing more: with a shared queue, the
        // next connection delivers what waits, its batch first.
        if (!connection_.alive()) {
            give_back();
            return 0;
        }
        // Waits for the first element only; what else waits joins the batch.
        ACE_Message_Block* block = nullptr;
        const bool batching = !parts_.empty();
        if ((batching && queue->is_empty()) ||
            !dequeue_block(block, queue, batching ? ACE_Time_Value::zero : tvx_poll_interval)
                 .empty() ||
            !block) {
            if (!flush())
                return 0;
            continue;
        }
        if (!connection_.alive()) {
            // Died while this thread waited: the element goes back first in
            // line for the next connection, into a queue that filled up
            // meanwhile too; this thread may have been its only reader.  The
            // batch goes back in front of it.
            const std::string error = requeue_block(block, queue);
            if (!error.empty()) {
                report_lost(error);
                try {
                    delete take_object(block);
                } catch (const std::exception&) {
                    // no owning pointer: nothing to delete
                }
            }
            give_back();
            return 0;
        }
        std::unique_ptr<TVX_Object> object;
        try {
            object.reset(take_object(block));
        } catch (const std::exception&) {
            continue;  // no owning pointer: nothing to send or delete
        }
        if (!object || connection_.peer_refuses())
            continue;
        if (!connection_.alive()) {
            objects_.push_back(std::move(object));
            give_back();
            return 0;
        }
        if (!add_object(std::move(object)))
            return 0;
        if ((parts_.size() + 2 > tvx_tcp_batch_parts || batch_bytes_ >= tvx_tcp_batch_bytes) &&
            !flush())
            return 0;
    }
    // Stopped while batching: a shared queue's next connection sends it.
    give_back();
    return 0;
}
