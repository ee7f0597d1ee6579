#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

// A growable array of plain values that, once large, grows without copying:
// its block is then mapped from the kernel, and mremap hands the same pages
// on to the larger block. A std::vector or std::string copies every byte
// into a new block at each doubling, and each page of the new block faults
// on first touch: a folder of 100,000 names so touched about twice the
// pages that it keeps, and those faults cost more than the rest of the
// read. Small arrays stay on the heap.
template <typename T> class GrowingStore {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    GrowingStore() = default;
    GrowingStore(const GrowingStore&) = delete;
    GrowingStore& operator=(const GrowingStore&) = delete;
    GrowingStore(GrowingStore&& other) noexcept { take(other); }
    GrowingStore& operator=(GrowingStore&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~GrowingStore() { release(); }

    std::size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    void push_back(const T& value) {
        if (size_ == capacity()) {
            grow(size_ + 1);
        }
        data_[size_++] = value;
    }
    // `values` must not lie in the store: growing may move it.
    void append(const T* values, std::size_t count) {
        if (count > capacity() - size_) {
            grow(size_ + count);
        }
        if (count > 0) {
            std::memcpy(data_ + size_, values, count * sizeof(T));
        }
        size_ += count;
    }
    void append(std::string_view text) requires std::is_same_v<T, char> {
        append(text.data(), text.size());
    }
    // Drops the values from `count` on; the block stays as large.
    void shrinkTo(std::size_t count) { size_ = std::min(size_, count); }

  private:
    // From this size a block is mapped: below it the heap's own reuse of
    // small blocks serves better than a mapping each. Under AddressSanitizer
    // every block stays on the heap, where a read past the block is caught.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr std::size_t kMappedFrom = std::numeric_limits<std::size_t>::max();
#else
    static constexpr std::size_t kMappedFrom = std::size_t(1) << 20;
#endif

    std::size_t capacity() const {
        return bytes_ / sizeof(T);
    }

    // `atLeast` is size_ plus what is added, which may have wrapped.
    void grow(std::size_t atLeast) {
        constexpr std::size_t most = std::numeric_limits<std::size_t>::max() / sizeof(T) / 2;
        if (atLeast > most || atLeast < size_) {
            throw std::bad_alloc();
        }
        std::size_t bytes = std::max({atLeast, capacity() * 2, std::size_t(16)}) * sizeof(T);
        if (bytes < kMappedFrom) {
            void* block = std::realloc(data_, bytes);
            if (!block) {
                throw std::bad_alloc();
            }
            data_ = static_cast<T*>(block);
            bytes_ = bytes;
            return;
        }
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        bytes = (bytes + page - 1) / page * page;
        void* block = mapped_ ? ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                              : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            throw std::bad_alloc();
        }
        if (!mapped_) {
            if (size_ > 0) {
                std::memcpy(block, data_, size_ * sizeof(T));
            }
            std::free(data_);
            mapped_ = true;
        }
        data_ = static_cast<T*>(block);
        bytes_ = bytes;
    }

    void release() {
        if (mapped_) {
            ::munmap(data_, bytes_);
        } else {
            std::free(data_);
        }
        data_ = nullptr;
        size_ = bytes_ = 0;
        mapped_ = false;
    }

    void take(GrowingStore& other) {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        bytes_ = std::exchange(other.bytes_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0; // the block's length
    bool mapped_ = false;
};
