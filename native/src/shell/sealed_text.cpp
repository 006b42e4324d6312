#include "shell/sealed_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quivet/text.hpp"

namespace quivet {

namespace {

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
constexpr int kSizeSeals = F_SEAL_GROW | F_SEAL_SHRINK;

Error os_failure(const char* what) { return make_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<int> seal_text_within(size_t room, const std::function<std::optional<size_t>(char*)>& fill) {
  int fd = memfd_create("quivet-text", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return os_failure("memfd_create");
  auto fail = [fd](Error error) {
    close(fd);
    return error;
  };
  if (ftruncate(fd, static_cast<off_t>(room)) != 0) return fail(os_failure("ftruncate"));
  std::optional<size_t> size = 0;
  if (room > 0) {
    // Populated at once: faulting the pages in one by one costs more than filling them.
    void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return fail(os_failure("mmap"));
    size = fill(static_cast<char*>(map));
    munmap(map, room);
  }
  if (!size || *size > room) return fail(make_error("no text to seal"));
  if (*size < room && ftruncate(fd, static_cast<off_t>(*size)) != 0) return fail(os_failure("ftruncate"));
  // Sealing against writing needs every writable mapping gone, which it is.
  if (fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return fail(os_failure("sealing"));
  return fd;
}

Result<int> seal_text(std::string_view text) {
  return seal_text_within(text.size(), [text](char* out) -> std::optional<size_t> {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  });
}

Result<SealedText> SealedText::open(int fd, size_t limit, Utf8Check check) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return make_error("the text's memory file is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0) return os_failure("fstat");
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > limit)
    return make_error("the text's memory file is too large");
  const auto size = static_cast<size_t>(status.st_size);
  if (size == 0) return SealedText(nullptr, 0, 0);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure("mmap");
  SealedText sealed(static_cast<const char*>(map), size, size);
  if (check == Utf8Check::Required && !text::is_valid_utf8(sealed.text())) return make_error("the text is not valid UTF-8");
  return sealed;
}

Result<SealedText> SealedText::open_prefix(int fd, size_t length, size_t limit) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals) return make_error("the shared buffer is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0) return os_failure("fstat");
  if (length > limit || status.st_size < 0 || static_cast<uint64_t>(status.st_size) < length)
    return make_error("the text does not fit the shared buffer");
  if (length == 0) return SealedText(nullptr, 0, 0);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure("mmap");
  return SealedText(static_cast<const char*>(map), length, length);
}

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
  int fd = memfd_create("quivet-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return os_failure("memfd_create");
  auto fail = [fd](Error error) {
    close(fd);
    return error;
  };
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(os_failure("ftruncate"));
  if (fcntl(fd, F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) return fail(os_failure("sealing"));
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return fail(os_failure("mmap"));
  return SharedBuffer(static_cast<char*>(map), size, fd);
}

Result<SharedBuffer> SharedBuffer::adopt(int fd, size_t limit) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals) return make_error("the shared buffer is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0) return os_failure("fstat");
  if (status.st_size <= 0 || static_cast<uint64_t>(status.st_size) > limit)
    return make_error("the shared buffer is empty or too large");
  const auto size = static_cast<size_t>(status.st_size);
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_failure("mmap");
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

void SharedBuffer::release() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

}  // namespace quivet
