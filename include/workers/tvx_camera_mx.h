#ifndef TVX_WORKERS_TVX_CAMERA_MX_H
#define TVX_WORKERS_TVX_CAMERA_MX_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "utils/timestamp.h"

// One event stored on a network camera.
class Camera_MX_Event {
public:
    Camera_MX_Event(const std::string& address, const int32_t& type, const int32_t& id,
                    const std::string& path, const Timestamp& time)
        : id_(id), path_(path), address_(address), time_(time), type_(type) {}

    // Downloads the event's image into `out`.
    void saveImage(std::ostream& out) const;

    int32_t getId() const { return id_; }
    const Timestamp& getTime() const { return time_; }
    int32_t getType() const { return type_; }
    const std::string& getAddress() const { return address_; }
    const std::string& getPath() const { return path_; }

private:
    int32_t id_;
    std::string path_;
    std::string address_;
    Timestamp time_;
    int32_t type_;
};

// A client for one network camera over plain HTTP.  Type codes: 0 detect,
// 1 M10, 2 M12 (player list), 3 M15, 4 M16 (alarm list).  Errors of the client
// are std::runtime_error; replies that do not convert give std::invalid_argument.
class Camera_MX {
public:
    Camera_MX(const std::string& address, const int32_t& type) : address_(address), type_(type) {}

    int32_t getType();
    std::vector<Camera_MX_Event> getEventList(const Timestamp& time, const unsigned& length) const;
    Timestamp getAccurateTime(const Camera_MX_Event& event) const;

    // One GET of `url` into `out`; an HTTP error status is delivered as a reply.
    static void getHtml(const std::string& url, const std::string& credentials, std::ostream& out);
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* out);
    static std::vector<std::string> split(const std::string& text);
    // The quoted value after `key` at or after `pos`; empty when there is none.
    // On success `pos` is left at the closing quote.
    static std::string find_quoted_value(const std::string& text, const std::string& key,
                                         std::size_t& pos);

    // The parsers of the two reply formats, apart from their requests.
    std::vector<Camera_MX_Event> parsePlayerList(const std::string& reply, const Timestamp& time) const;
    std::vector<Camera_MX_Event> parseAlarmlist(const std::string& reply) const;

private:
    std::vector<Camera_MX_Event> getEventListPlayer(const Timestamp& time, const unsigned& length) const;
    std::vector<Camera_MX_Event> getEventListAlarmlist(const Timestamp& time,
                                                       const unsigned& length) const;
    Timestamp getAccurateTimePlayer(const Camera_MX_Event& event) const;
    Timestamp getAccurateTimeAlarmlist(const Camera_MX_Event& event) const;

    std::string address_;
    int32_t type_;
};

#endif
