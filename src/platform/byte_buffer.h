#pragma once
// A growing byte buffer that formatting loops write through a pointer: Room(n) makes room for up
// to n more bytes and returns where they go, Commit(end) keeps what was written up to `end`.
// Used where a std::string appended to piece by piece costs more than the work itself (the
// rows of a dump). A pointer from Room is valid until the next Room, Append or destruction.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace ab {

class ByteBuffer {
 public:
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  // `end` lies between the pointer Room returned and that pointer plus the room asked for.
  void Commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void Append(std::string_view bytes) {
    char* p = Room(bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void Put(char c) {
    *Room(1) = c;
    ++size_;
  }
  // Keeps the first `n` bytes (n <= size()).
  void Truncate(size_t n) { size_ = n; }
  void Clear() { size_ = 0; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void Grow(size_t n) {
    size_t capacity = std::max({capacity_ * 2, size_ + n, size_t{256}});
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace ab
