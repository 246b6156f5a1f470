#ifndef TVX_TESTS_TVX_TCP_FIXTURES_H
#define TVX_TESTS_TVX_TCP_FIXTURES_H

// Shared by the transport tests: receive-queue readers, packed frames of test
// objects, and a fixture that captures the transport's log records.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ace/Message_Block.h>
#include <ace/Thread_Manager.h>

#include "support/counted_object.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "tvx/transport/tvx_enqueue_dequeue.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_text_objects.h"

namespace tcp_test {

using Clock = std::chrono::steady_clock;

// A message whose text tells the objects of a test apart.
inline TVX_MSG_TCP_Connection_Closed note(const std::string& text)
{
    return TVX_MSG_TCP_Connection_Closed(text);
}

// The packed object's message block as bytes.
inline std::string packed_bytes(const TVX_Object& object, const bool& compress = false)
{
    ACE_Message_Block* block = TVX_Packed_Object(object, false).message_block(compress);
    std::string bytes(block->rd_ptr(), block->length());
    block->release();
    return bytes;
}

inline std::string frame(const TVX_Object& object, const bool& compress = false)
{
    return loopback::frame_of(packed_bytes(object, compress));
}

// The packed object of a frame as a raw peer read it (length word first).
// Throws as the reader does for bytes that hold none.
inline TVX_Packed_Object packed_of_frame(const std::string& frame)
{
    ACE_Message_Block block(frame.size());
    if (frame.size() > 4)
        block.copy(frame.data() + 4, frame.size() - 4);
    return TVX_Packed_Object(&block);
}

// What a test reads of a received object.
inline std::string describe(const TVX_Object& object)
{
    if (const auto* closed = dynamic_cast<const TVX_MSG_TCP_Connection_Closed*>(&object))
        return "note:" + closed->value();
    if (const auto* all = dynamic_cast<const TVX_MSG_TCP_All_Connections_Closed*>(&object))
        return "all_closed:" + all->value();
    if (const auto* buf = dynamic_cast<const TVX_Buf*>(&object))
        return "buf:" + std::to_string(buf->bytes().size());
    if (const auto* text = dynamic_cast<const TVX_Plain_Text*>(&object)) {
        std::string d = "text:";
        for (const auto& line : text->lines())
            d += line;
        return d;
    }
    return object.class_name();
}

// The next frame a raw peer reads, described; "" for none before `timeout`.
inline std::string read_described(const int& fd,
                                  const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    const std::string frame = loopback::read_frame(fd, timeout);
    if (frame.empty())
        return "";
    const TVX_Packed_Object packed = packed_of_frame(frame);
    if (packed.class_name() == "msg_dont_send")
        return "msg_dont_send";
    std::unique_ptr<TVX_Object> object(packed.make_object(false));
    return describe(*object);
}

// The next object of the queue, owned by the caller; null after `timeout`.
inline std::unique_ptr<TVX_Object> take(TVX_Queue* queue,
                                        const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    const auto end = Clock::now() + timeout;
    do {
        ACE_Message_Block* block = nullptr;
        if (dequeue_block(block, queue, tvx_poll_interval).empty())
            return std::unique_ptr<TVX_Object>(take_object(block));
    } while (Clock::now() < end);
    return nullptr;
}

// Described objects, `count` of them or as many as came before the deadline.
inline std::vector<std::string> take_described(TVX_Queue* queue, const std::size_t& count,
                                               const std::chrono::milliseconds& timeout =
                                                   std::chrono::seconds(30))
{
    std::vector<std::string> got;
    const auto end = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < end) {
        auto object = take(queue, std::chrono::milliseconds(100));
        if (object)
            got.push_back(describe(*object));
    }
    return got;
}

// Waits for `condition`; false after the safety net.
template <typename F>
bool eventually(F condition, const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::size_t count_text(const std::string& text)
{
    std::size_t n = 0;
    for (const Forwarded& f : forwarded().items())
        n += f.text == text;
    return n;
}

// Log records reach forwarded(); every test ends with no thread of its own
// and no object of its own alive.
class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        forwarded().clear();
        set_log_forwarder(start_capture);
        live_before_ = Counted::live();
    }
    void TearDown() override
    {
        end_capture();
        EXPECT_EQ(ACE_Thread_Manager::instance()->count_threads(), 0u) << "a thread still runs";
        EXPECT_EQ(Counted::live(), live_before_);
    }

private:
    int live_before_ = 0;
};

}  // namespace tcp_test

#endif
