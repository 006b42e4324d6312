/*
 * Passes text between processes in memory files whose seals fix what the other side can change.
 * One path writes a text, unmaps it, seals it fully and hands out a descriptor, which the reader
 * checks and maps read-only. The other keeps a writable buffer of fixed size, from which a reader
 * maps a prefix. Objects own their mappings and unmap them when destroyed; the functions that take
 * a descriptor leave it open for its owner.
 */
#include "shell/sealed_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/os_error.hpp"
#include "quivet/text.hpp"

namespace quivet {

namespace {

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
// Leaves writing open, as the shared buffer is filled through a live mapping, yet keeps the file
// from shrinking under a mapping, where touching a lost page would raise SIGBUS.
constexpr int kSizeSeals = F_SEAL_GROW | F_SEAL_SHRINK;

// A new memory file of `size` bytes that may be sealed; the descriptor is the caller's.
Result<int> new_memory_file(const char* name, size_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return os_failure(errno, "memfd_create: ");
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The error is built before close, which may overwrite errno.
    Error failure = os_failure(errno, "ftruncate: ");
    close(fd);
    return failure;
  }
  return fd;
}

// The size of a memory file that carries at least `seals`; `what` names it in the refusals.
Result<size_t> sealed_size(int fd, int seals, const char* what) {
  int present = fcntl(fd, F_GET_SEALS);
  // Every requested seal must be present; extra ones are accepted. A descriptor that does not
  // support seals makes fcntl return -1 and gets the same refusal.
  if (present < 0 || (present & seals) != seals) return make_error(std::string(what) + " is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0) return os_failure(errno, "fstat: ");
  if (status.st_size < 0) return make_error(std::string(what) + " has no size");
  return static_cast<size_t>(status.st_size);
}

}  // namespace

// `fill` writes at most `room` bytes and returns how many it used, or nothing to give up. With a
// room of 100 and a result of 40, the file is cut to 40 bytes before sealing. On success the
// descriptor is the caller's; on failure it is closed here.
Result<int> seal_text_within(size_t room, const std::function<std::optional<size_t>(char*)>& fill) {
  QUIVET_ASSIGN_OR_RETURN(int fd, new_memory_file("quivet-text", room));
  auto fail = [fd](Error error) {
    close(fd);
    return error;
  };
  // Stays zero when there is no room: mmap refuses a zero length, so `fill` is not called and an
  // empty file is sealed.
  std::optional<size_t> size = 0;
  if (room > 0) {
    // Populated at once: faulting the pages in one by one costs more than filling them.
    void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return fail(os_failure(errno, "mmap: "));
    size = fill(static_cast<char*>(map));
    munmap(map, room);
  }
  if (!size || *size > room) return fail(make_error("no text to seal"));
  if (*size < room && ftruncate(fd, static_cast<off_t>(*size)) != 0) return fail(os_failure(errno, "ftruncate: "));
  // Sealing against writing needs every writable mapping gone, which it is.
  if (fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return fail(os_failure(errno, "sealing: "));
  return fd;
}

Result<int> seal_text(std::string_view text) {
  return seal_text_within(text.size(), [text](char* out) -> std::optional<size_t> {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  });
}

Result<SealedText> SealedText::open(int fd, size_t limit, Utf8Check check) {
  QUIVET_ASSIGN_OR_RETURN(size_t size, sealed_size(fd, kSeals, "the text's memory file"));
  if (size > limit) return make_error("the text's memory file is too large");
  if (size == 0) return SealedText(nullptr, 0, 0);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure(errno, "mmap: ");
  // Takes ownership of the mapping before the check, so that a refusal unmaps it on return.
  SealedText sealed(static_cast<const char*>(map), size, size);
  if (check == Utf8Check::Required && !text::is_valid_utf8(sealed.text())) return make_error("the text is not valid UTF-8");
  return sealed;
}

// Asks for the size seals alone, since a shared buffer never carries the write seal and open()
// would refuse it. Just `length` bytes are mapped, not the whole buffer.
Result<SealedText> SealedText::open_prefix(int fd, size_t length, size_t limit) {
  QUIVET_ASSIGN_OR_RETURN(size_t size, sealed_size(fd, kSizeSeals, "the shared buffer"));
  if (length > limit || size < length) return make_error("the text does not fit the shared buffer");
  if (length == 0) return SealedText(nullptr, 0, 0);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure(errno, "mmap: ");
  return SealedText(static_cast<const char*>(map), length, length);
}

// The source is emptied so that its destructor does not unmap the same memory.
SealedText::SealedText(SealedText&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapped_ = 0;
}

SealedText& SealedText::operator=(SealedText&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(const_cast<char*>(data_), mapped_);
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_ = 0;
  }
  return *this;
}

SealedText::~SealedText() {
  if (data_) munmap(const_cast<char*>(data_), mapped_);
}

Result<SharedBuffer> SharedBuffer::create(size_t size) {
  if (size == 0 || size > kLargestSealedText) return make_error("no shared buffer of that size");
  QUIVET_ASSIGN_OR_RETURN(int fd, new_memory_file("quivet-shared", size));
  auto fail = [fd](Error error) {
    close(fd);
    return error;
  };
  // F_SEAL_SEAL bars further seals, so no holder of the descriptor can add a write seal later.
  if (fcntl(fd, F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) return fail(os_failure(errno, "sealing: "));
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return fail(os_failure(errno, "mmap: "));
  return SharedBuffer(static_cast<char*>(map), size, fd);
}

Result<SharedBuffer> SharedBuffer::adopt(int fd, size_t limit) {
  QUIVET_ASSIGN_OR_RETURN(size_t size, sealed_size(fd, kSizeSeals, "the shared buffer"));
  if (size == 0 || size > limit) return make_error("the shared buffer is empty or too large");
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure(errno, "mmap: ");
  // The -1 records that the descriptor is not owned: release() unmaps the memory but closes
  // nothing.
  return SharedBuffer(static_cast<char*>(map), size, -1);
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept : data_(other.data_), size_(other.size_), fd_(other.fd_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.fd_ = -1;
}

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    fd_ = other.fd_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.fd_ = -1;
  }
  return *this;
}

SharedBuffer::~SharedBuffer() { release(); }

// Resets the fields so that a second call does nothing; move assignment and the destructor both
// rely on it.
void SharedBuffer::release() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace quivet
