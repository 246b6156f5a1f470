#ifndef TVX_TVX_TVX_MEM_H
#define TVX_TVX_TVX_MEM_H

#include <cstddef>
#include <cstdlib>
#include <new>

// An owning buffer of raw bytes from the C allocator.
class TVX_Mem {
public:
    // Throws std::bad_alloc when the bytes cannot be had.
    explicit TVX_Mem(const std::size_t& n) : data_(static_cast<char*>(std::malloc(n)))
    {
        if (!data_ && n != 0)
            throw std::bad_alloc();
    }
    ~TVX_Mem() { std::free(data_); }
    TVX_Mem(const TVX_Mem&) = delete;
    TVX_Mem& operator=(const TVX_Mem&) = delete;

    char* data() { return data_; }

private:
    char* data_;
};

#endif
