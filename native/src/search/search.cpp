#include "search/search.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>

#include "quivet/json_writer.hpp"
#include "search/line_matcher.hpp"
#include "quivet/text.hpp"
#include "search/walker.hpp"
#include "vault/vault_paths.hpp"

namespace quivet {

namespace {

// Past this many bytes a file is checked to be a regular one, so that a device swapped in
// after the listing cannot be read without end; notes are far smaller and pay nothing.
constexpr size_t kCheckedSize = 1u << 20;

// The read buffer outlives a search on its thread up to this size, so that the next search
// reads into memory already in place instead of mapping and faulting in a fresh buffer.
constexpr size_t kKeptBufferSize = 1u << 20;

// Memory that read calls fill: never cleared beforehand, so a page is first touched by the
// read that lands on it, and a short note costs one page of a large buffer.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  void grow(size_t at_least, size_t keep) {
    size_t size = capacity ? capacity : 65536;
    while (size < at_least) size *= 2;
    if (size == capacity) return;
    std::unique_ptr<char[]> bigger(new char[size]);
    if (keep) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = size;
  }
};

// Reads a whole file into `buffer` (its first `used` bytes), reused from file to file: an
// open, reads until the end, a close, as ripgrep does. False when it cannot be read.
bool read_whole(int dir_fd, const char* name, ReadBuffer& buffer, size_t& used) {
  // Non-blocking, so an entry swapped for a pipe after the listing cannot hold the
  // search; a folder fails its first read.
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  buffer.grow(65536, 0);
  used = 0;
  bool checked = false;
  while (true) {
    if (used == buffer.capacity) buffer.grow(used + 1, used);
    ssize_t got = read(fd, buffer.data.get() + used, buffer.capacity - used);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used > kCheckedSize && !checked) {
      struct stat info {};
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
      }
      checked = true;
    }
  }
  close(fd);
  return true;
}

// Maps the pages of [begin, end) in one call before they are written: a broad answer would
// otherwise take a page fault for every 4 KB it writes, which costs far more than the writing
// on a busy machine (and most on a virtual one). Without support for it (older kernels) the
// pages simply fault in as they are written.
void populate(char* begin, char* end) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(end) + page - 1) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

Result<bool> SearchHitSink::matched(uint64_t line_number, std::string_view raw_line,
                                    std::optional<std::pair<size_t, size_t>> first_match) {
  std::optional<std::pair<size_t, size_t>> span = first_match;
  if (!span) {
    QUIVET_ASSIGN_OR_RETURN(span, matcher_.find_in_line(raw_line));
  }
  // CR and LF are whole characters on their own, so stripping them before decoding is the
  // same as after.
  std::string_view content = raw_line;
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  return take(line_number, content, span ? span->first : 0, span ? span->second : 0);
}

bool SearchHitSink::take(uint64_t line_number, std::string_view content, uint64_t match_start, uint64_t match_end) {
  SearchHit hit;
  hit.line_number = line_number;
  hit.match_start = match_start;
  hit.match_end = match_end;
  // Well-formed text (nearly every line) is copied in one go.
  hit.line_content = text::is_valid_utf8(content) ? std::string(content) : text::to_utf8_lossy(content);
  const bool more = hits_->size() + 1 < SEARCH_MAX_HITS_PER_FILE;
  hits_->push_back(std::move(hit));
  return more;
}

namespace {

// The walk and each note's search: `search_file(matcher, text, relative_path)` searches one
// file's decoded text and returns whether it had hits; the walk stops at the
// SEARCH_MAX_FILES-th file with hits.
template <class SearchFile>
Status search_each_file(std::string_view root_text, std::string_view query, const SearchOptions& options,
                        const SearchEnvironment& environment, SearchFile&& search_file) {
  if (query.empty()) return {};
  QUIVET_ASSIGN_OR_RETURN(auto matcher, LineMatcher::compile(query, options, LineMatcher::Limits{}));

  const std::string root(root_text);
  struct stat info {};
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return make_error("vault path is not a directory: " + root);

  // Kept for the thread (see kKeptBufferSize); a search started from a consumer only refills
  // it between two files of this one, which reads each file afresh.
  thread_local ReadBuffer raw;
  size_t raw_size = 0;
  std::string transcoded;
  size_t files = 0;
  auto visit = [&](int dir_fd, const char* name, std::string_view relative_path) -> Result<Visit> {
    if (!read_whole(dir_fd, name, raw, raw_size)) return Visit::Continue;  // dropped silently
    std::string_view text = decode_file_text(std::string_view(raw.data.get(), raw_size), transcoded);
    QUIVET_ASSIGN_OR_RETURN(bool hit, search_file(*matcher, text, relative_path));
    if (!hit) return Visit::Continue;
    return ++files >= SEARCH_MAX_FILES ? Visit::Stop : Visit::Continue;
  };
  Status walked = walk_files(root, environment, has_markdown_extension, visit);
  if (raw.capacity > kKeptBufferSize) raw = ReadBuffer();
  return walked;
}

}  // namespace

Status search_folder_each(std::string_view root_text, std::string_view query, const SearchOptions& options,
                          const SearchEnvironment& environment, const SearchMatchConsumer& consume) {
  SearchMatch match;
  return search_each_file(
      root_text, query, options, environment,
      [&](const LineMatcher& matcher, std::string_view text, std::string_view relative_path) -> Result<bool> {
        match.hits.clear();
        SearchHitSink sink(matcher, match.hits);
        QUIVET_TRY(matcher.search_text(text, sink));
        if (match.hits.empty()) return false;
        match.relative_path = text::is_valid_utf8(relative_path) ? std::string(relative_path)
                                                                  : text::to_utf8_lossy(relative_path);
        consume(match);
        return true;
      });
}

Result<std::vector<SearchMatch>> search_folder(std::string_view root_text, std::string_view query,
                                               const SearchOptions& options, const SearchEnvironment& environment,
                                               const SearchMatchListener& on_match) {
  std::vector<SearchMatch> result;
  QUIVET_TRY(search_folder_each(root_text, query, options, environment, [&](SearchMatch& match) {
    result.push_back(std::move(match));
    if (on_match) on_match(result.back());
  }));
  return result;
}

Result<std::vector<SearchMatch>> search_vault(const Vault& vault, std::string_view query,
                                              const SearchOptions& options, const SearchMatchListener& on_match) {
  return search_folder(vault.path, query, options, SearchEnvironment::from_process(), on_match);
}

Result<SearchOptions> parse_search_options_arg(const json::Decoder& decoder, const json::Value& value) {
  static constexpr std::string_view kExpected = "struct SearchOptions";
  SearchOptions options;
  if (value.kind == json::Value::Kind::Array) {
    bool* slots[] = {&options.case_sensitive, &options.whole_word, &options.regex};
    for (size_t i = 0; i < 3; ++i) {
      if (i >= value.items.size())
        return make_error("invalid length " + std::to_string(i) + ", expected struct SearchOptions with 3 elements");
      QUIVET_ASSIGN_OR_RETURN(*slots[i], decoder.boolean(value.items[i]));
    }
    if (value.items.size() > 3)
      return make_error("invalid length " + std::to_string(value.items.size()) + ", expected fewer elements in array");
    return options;
  }
  auto flag = [&decoder](bool& slot) {
    return [&decoder, &slot](const json::Value& member) -> Status {
      QUIVET_ASSIGN_OR_RETURN(slot, decoder.boolean(member));
      return {};
    };
  };
  QUIVET_TRY(decoder.record(value, kExpected,
                            {{"caseSensitive", true, flag(options.case_sensitive)},
                             {"wholeWord", true, flag(options.whole_word)},
                             {"regex", true, flag(options.regex)}}));
  return options;
}

namespace {

// A broad answer (every line of the notes matching) runs to megabytes, and a fresh process
// pays for every page of it when it is first written. Past kLargeAnswer the text moves once
// into an address range it will seldom outgrow, of which only the pages written are ever
// backed, so it is not copied again as it grows; those pages are mapped ahead in steps, one
// call each, and asked for as huge pages, a fault per 2 MB where the system grants them. The
// range stays under the allocator's largest mapping threshold (32 MB with glibc): once one
// answer is freed, the next is served from the same memory, its pages already in place,
// where a larger block would be mapped afresh and unmapped every time.
constexpr size_t kLargeAnswer = 256 * 1024;
constexpr size_t kAnswerRange = 16u * 1024 * 1024;
constexpr size_t kPopulateStep = 2u * 1024 * 1024;

class AnswerText {
 public:
  std::string text = "[";

  // Room for `more` bytes after the text, its pages mapped.
  void make_room(size_t more) {
    const size_t need = text.size() + more;
    if (need > text.capacity()) {
      if (need <= kLargeAnswer) {
        text.reserve(std::min(kLargeAnswer, std::max(need, text.capacity() * 2)));
      } else {
        std::string bigger;
        try {
          bigger.reserve(std::max(kAnswerRange, need * 2));
        } catch (const std::bad_alloc&) {
          // Where address space is counted strictly, the answer grows as any string does.
          bigger.reserve(std::max(need, text.capacity() * 2));
        }
#ifdef MADV_HUGEPAGE
        constexpr uintptr_t kHuge = 2u * 1024 * 1024;
        const uintptr_t from = (reinterpret_cast<uintptr_t>(bigger.data()) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bigger.data()) + bigger.capacity()) & ~(kHuge - 1);
        if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
        mapped_ = 0;
        mapped_base_ = bigger.data();
        map_ahead(bigger, need);
        bigger.append(text);
        text.swap(bigger);
      }
    }
    if (text.capacity() < kLargeAnswer) return;
    // The string may have grown on its own (an escaped line longer than its estimate).
    if (text.data() != mapped_base_) {
      mapped_base_ = text.data();
      mapped_ = text.size();
    }
    if (need > mapped_) map_ahead(text, need);
  }

 private:
  void map_ahead(std::string& buffer, size_t need) {
    const size_t to = std::min(buffer.capacity(), std::max(need, mapped_ + kPopulateStep));
    populate(buffer.data() + mapped_, buffer.data() + to);
    mapped_ = to;
  }

  const char* mapped_base_ = nullptr;
  size_t mapped_ = 0;  // bytes from mapped_base_ whose pages are mapped
};

void append_number(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// Ill-formed UTF-8 in a line or a path is written as U+FFFD once per maximal ill-formed
// subpart, as the lossy decoding of SearchHit and SearchMatch has it, so both answers are
// the same text.
void append_hit_json(std::string& out, uint64_t line_number, std::string_view content, uint64_t match_start,
                     uint64_t match_end) {
  out += "{\"lineNumber\":";
  append_number(out, line_number);
  out += ",\"lineContent\":";
  json::append_string(out, content, json::IllFormed::ReplaceSubpart);
  out += ",\"matchStart\":";
  append_number(out, match_start);
  out += ",\"matchEnd\":";
  append_number(out, match_end);
  out += '}';
}

// Room for a hit's JSON around its line (the text of a line with nothing to escape).
constexpr size_t kHitJsonSize = 128;

void append_match_json(AnswerText& answer, const SearchMatch& match) {
  size_t size = match.relative_path.size() + 32;
  for (const SearchHit& hit : match.hits) size += hit.line_content.size() + kHitJsonSize;
  answer.make_room(size);
  std::string& out = answer.text;
  if (out.size() > 1) out += ',';
  out += "{\"relativePath\":";
  json::append_string(out, match.relative_path);
  out += ",\"hits\":[";
  for (const SearchHit& hit : match.hits) {
    if (&hit != &match.hits.front()) out += ',';
    append_hit_json(out, hit.line_number, hit.line_content, hit.match_start, hit.match_end);
  }
  out += "]}";
}

// Writes each hit straight from the line into the answer, which no listener needs as
// records: the line is copied once, from the file into the answer.
class JsonHitSink final : public SearchHitSink {
 public:
  JsonHitSink(const LineMatcher& matcher, AnswerText& answer, std::string_view relative_path)
      : SearchHitSink(matcher), answer_(answer), relative_path_(relative_path) {}

  size_t hits() const { return hits_; }
  // Closes the file's part of the answer, if it has one.
  void finish() {
    if (hits_) answer_.text += "]}";
  }

 protected:
  bool take(uint64_t line_number, std::string_view content, uint64_t match_start, uint64_t match_end) override {
    answer_.make_room(content.size() + kHitJsonSize + (hits_ ? 0 : relative_path_.size() + 32));
    std::string& out = answer_.text;
    if (hits_ == 0) {
      if (out.size() > 1) out += ',';
      out += "{\"relativePath\":";
      json::append_string(out, relative_path_, json::IllFormed::ReplaceSubpart);
      out += ",\"hits\":[";
    } else {
      out += ',';
    }
    append_hit_json(out, line_number, content, match_start, match_end);
    return ++hits_ < SEARCH_MAX_HITS_PER_FILE;
  }

 private:
  AnswerText& answer_;
  std::string_view relative_path_;
  size_t hits_ = 0;
};

}  // namespace

Result<std::string> search_folder_json(std::string_view root_text, std::string_view query,
                                       const SearchOptions& options, const SearchEnvironment& environment,
                                       const SearchMatchListener& on_match) {
  // Each file's hits are written out as its search ends: a broad answer runs to megabytes,
  // held once.
  AnswerText answer;
  if (on_match) {
    // The listener is told of each file as records; their memory serves the next file.
    QUIVET_TRY(search_folder_each(root_text, query, options, environment, [&](SearchMatch& match) {
      on_match(match);
      append_match_json(answer, match);
    }));
  } else {
    QUIVET_TRY(search_each_file(
        root_text, query, options, environment,
        [&](const LineMatcher& matcher, std::string_view text, std::string_view relative_path) -> Result<bool> {
          JsonHitSink sink(matcher, answer, relative_path);
          QUIVET_TRY(matcher.search_text(text, sink));
          sink.finish();
          return sink.hits() > 0;
        }));
  }
  answer.text += ']';
  return std::move(answer.text);
}

}  // namespace quivet
