// A growable array of plain values in memory of its own, for the node tree.
#ifndef TARNWICK_YAML_ARENA_H_
#define TARNWICK_YAML_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

namespace tarnwick::yaml {

// The bytes of an anonymous mapping that grows by remapping: growth copies
// nothing, and only the pages written take memory. Throws std::bad_alloc when
// the system refuses the memory, as the standard containers do.
class MappedBytes {
 public:
  MappedBytes() = default;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  MappedBytes(MappedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  MappedBytes& operator=(MappedBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~MappedBytes();

  void* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  // Makes room for at least `bytes` bytes, keeping the content; the address
  // may change.
  void Reserve(size_t bytes);

 private:
  void* data_ = nullptr;
  size_t capacity_ = 0;
};

// An array of trivially copyable T on MappedBytes. References and spans into
// it stay valid until it grows; indexes stay valid always.
template <typename T>
class Arena {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* data() { return static_cast<T*>(bytes_.data()); }
  const T* data() const { return static_cast<const T*>(bytes_.data()); }

  // Appends `items` (which must not lie in this arena) and returns the index
  // of the first.
  size_t Append(std::span<const T> items) {
    size_t first = size_;
    if ((size_ + items.size()) * sizeof(T) > bytes_.capacity()) {
      bytes_.Reserve((size_ + items.size()) * sizeof(T));
    }
    if (!items.empty()) std::memcpy(data() + size_, items.data(), items.size_bytes());
    size_ += items.size();
    return first;
  }
  size_t Append(const T& item) { return Append(std::span<const T>(&item, 1)); }
  void Resize(size_t n) {
    if (n * sizeof(T) > bytes_.capacity()) bytes_.Reserve(n * sizeof(T));
    for (size_t i = size_; i < n; ++i) data()[i] = T{};
    size_ = n;
  }

 private:
  MappedBytes bytes_;
  size_t size_ = 0;
};

}  // namespace tarnwick::yaml

#endif  // TARNWICK_YAML_ARENA_H_
