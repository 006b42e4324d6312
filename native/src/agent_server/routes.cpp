#include "agent_server/routes.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/task_runtime.hpp"
#include "agent_server/api.hpp"
#include "agent_server/config_watch.hpp"
#include "agent_server/discovery.hpp"
#include "agent_server/state.hpp"
#include "agent_server/tools_logic.hpp"
#include "quivet/atomic_file.hpp"
#include "quivet/json_writer.hpp"
#include "quivet/strict_json.hpp"
#include "quivet/text.hpp"
#include "store/config.hpp"
#include "vault/beneath.hpp"
#include "vault/vault_paths.hpp"

namespace quivet::agent_server {

namespace {

// One field of a query record; `flag` fields must read exactly "true" or "false".
struct QueryField {
  std::string_view key;
  bool required;
  bool flag;
  std::optional<std::string>* out;
};

constexpr std::string_view kQueryPrefix = "Failed to deserialize query string: ";

// Pairs in order: a known key seen twice or a malformed flag ends it there; then the
// first missing required field in field order.
std::optional<HttpReply> decode_query(std::string_view query, std::initializer_list<QueryField> fields) {
  for (auto& [key, value] : parse_form(query)) {
    for (const QueryField& field : fields) {
      if (field.key != key) continue;
      if (field.out->has_value())
        return plain_text(400, std::string(kQueryPrefix) + "duplicate field `" + key + "`");
      if (field.flag && value != "true" && value != "false")
        return plain_text(400, std::string(kQueryPrefix) + "provided string was not `true` or `false`");
      *field.out = value;
      break;
    }
  }
  for (const QueryField& field : fields)
    if (field.required && !field.out->has_value())
      return plain_text(400, std::string(kQueryPrefix) + "missing field `" + std::string(field.key) + "`");
  return std::nullopt;
}

// Runs `job` on the blocking pool and answers from there; a job that fails as a task
// is answered 500 with the runtime's description.
void on_pool(App* app, Respond respond, std::function<HttpReply()> job) {
  app->runtime().spawn_blocking([respond, job = std::move(job)] { respond(job()); },
                                [respond](const std::string* task_error) {
                                  if (task_error) respond(api_response(ApiError{ApiErrorKind::Internal, *task_error}));
                                });
}

// Notes up to this size that are regular files are read on the serving thread: a hop to
// the pool and back costs more than such a read. Anything else (a large note, a FIFO, a
// device, a folder, a missing file, a refused path) goes to the blocking pool, which
// reads it again and gives the error.
constexpr off_t kInlineReadBytes = 128 * 1024;

// The vault folders as this serving thread last opened them, so that a read opens only
// the note: each use first checks that the stored folder still names the folder held (a
// vault moved or replaced since is opened anew). Held per thread, so no lock is taken.
struct HeldFolder {
  OwnedFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// The vault folder's descriptor, or -1 when it cannot be opened now (the pool then reads
// and reports).
int held_vault_folder(const std::string& folder) {
  thread_local std::unordered_map<std::string, HeldFolder> held;
  constexpr size_t kMaxHeld = 64;
  // A stored folder with a NUL byte would be cut short by the operating system.
  if (folder.find('\0') != std::string::npos) return -1;
  struct stat now {};
  if (::stat(folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return -1;
  if (auto found = held.find(folder); found != held.end()) {
    if (found->second.device == now.st_dev && found->second.inode == now.st_ino) return found->second.fd.get();
    held.erase(found);
  }
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  OwnedFd owned(fd);
  struct stat opened {};
  // Swapped between the two looks: not kept, read as usual by the pool.
  if (::fstat(fd, &opened) != 0 || opened.st_dev != now.st_dev || opened.st_ino != now.st_ino) return -1;
  if (held.size() >= kMaxHeld) held.clear();
  held.emplace(folder, HeldFolder{std::move(owned), now.st_dev, now.st_ino});
  return fd;
}

// Two looks at a file with the same identity, size and times saw the same bytes once the
// times recorded are older than the coarsest timestamp tick before the first look: any
// change after it moves the ctime, and a replacement is another file. Until then the
// bytes are read again.
constexpr int64_t kSettleNanoseconds = 2'000'000'000;

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool settled = false;

  // `before` is the clock read before the stat.
  static FileStamp of(const struct stat& info, const timespec& before) {
    return {info.st_dev,  info.st_ino, info.st_size, info.st_mtim, info.st_ctim,
            nanoseconds(before) - nanoseconds(info.st_ctim) > kSettleNanoseconds};
  }
  bool same_file(const FileStamp& other) const { return device == other.device && inode == other.inode; }
  bool unchanged(const FileStamp& now) const {
    return same_file(now) && size == now.size && modified.tv_sec == now.modified.tv_sec &&
           modified.tv_nsec == now.modified.tv_nsec && changed.tv_sec == now.changed.tv_sec &&
           changed.tv_nsec == now.changed.tv_nsec;
  }
};

timespec clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// How long a serving thread goes on trusting the watch's count alone before it looks at the
// file and its folder again: what the watch cannot see (the folder moved away, a link on the
// way turned) lasts no longer than this.
constexpr int64_t kLookEveryNanoseconds = 1'000'000'000;

// A vault of config.json as it is on disk now, for a read on the serving thread; none when
// the pool must look it up and report. Each serving thread keeps the vaults of the file as it
// last loaded it. While the watch's count has not moved since that load, a request takes them
// without a system call, a lock or a copy; otherwise (or with no watch that covers the file)
// it looks at the file, and keeps the vaults while its stat is unchanged and settled. The
// answer lasts until this thread's next call.
const Vault* serving_thread_vault(const App& app, const ConfigWatch* watch, std::string_view vault_id) {
  struct KeptVaults {
    std::filesystem::path path;
    FileStamp stamp;
    std::vector<Vault> vaults;
    // The watch's count before the load, when the watch covers the file.
    std::optional<uint64_t> generation;
    int64_t looked = 0;
  };
  thread_local std::optional<KeptVaults> kept;
  thread_local std::optional<Vault> looked_up;
  auto find = [vault_id](const std::vector<Vault>& vaults) -> const Vault* {
    for (const Vault& vault : vaults)
      if (vault.id == vault_id) return &vault;
    return nullptr;
  };
  timespec before = clock_now();
  // Read before any look at the file: a change after it moves the count.
  uint64_t generation = watch ? watch->generation() : 0;
  if (kept && kept->generation == generation && nanoseconds(before) - kept->looked < kLookEveryNanoseconds)
    return find(kept->vaults);

  auto path = config_path(app);
  if (!path) return nullptr;
  std::optional<uint64_t> covered;
  if (watch && watch->covers(*path)) covered = generation;
  bool kept_here = kept && kept->path == *path;
  if (kept_here && covered && kept->generation == covered) {
    kept->looked = nanoseconds(before);
    return find(kept->vaults);
  }
  struct stat info {};
  bool regular = ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
  FileStamp stamp = FileStamp::of(info, before);
  if (kept_here && regular && kept->stamp.settled && kept->stamp.unchanged(stamp)) {
    kept->generation = covered;
    kept->looked = nanoseconds(before);
    return find(kept->vaults);
  }
  kept.reset();
  // The shared load gives the warnings and backups of a file that cannot be used.
  auto config = load_config(app);
  if (!config) return nullptr;
  // Loaded after the count and the stat: a change between them and the load moves the
  // count, or shows as a changed stat next time.
  if (covered || (regular && stamp.settled)) {
    kept = KeptVaults{*path, regular ? stamp : FileStamp{}, std::move(config.value().vaults), covered,
                      nanoseconds(before)};
    return find(kept->vaults);
  }
  looked_up.reset();
  if (const Vault* vault = find(config.value().vaults)) looked_up = *vault;
  return looked_up ? &*looked_up : nullptr;
}

// A small regular note, opened below the vault folder without following any link at any
// step (so a link on the way, which read_vault_file refuses, fails here too), and without
// blocking; with its stamp from the one fstat of the read.
struct OpenedNote {
  OwnedFd fd;
  FileStamp stamp;
};

// None when the pool must read the note and give the answer.
//
// A stored folder without links (the usual case) is not even opened: the note is opened by
// its whole path with no link allowed anywhere on it, which also proves the folder is still
// the stored one. A stored folder reached through a link is held open per thread instead.
std::optional<OpenedNote> open_small_note(const Vault& vault, std::string_view path) {
  auto components = clean_relative(path);
  if (!components || components->empty()) return std::nullopt;
  if (vault.path.empty() || vault.path.find('\0') != std::string::npos) return std::nullopt;
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  thread_local std::string whole;
  whole = vault.path;
  for (const std::string& component : *components) {
    if (whole.back() != '/') whole += '/';
    whole += component;
  }
  struct open_how how {};
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long opened;
  do {
    opened = ::syscall(SYS_openat2, AT_FDCWD, whole.c_str(), &how, sizeof how);
  } while (opened < 0 && errno == EINTR);
  int fd = static_cast<int>(opened);
  if (fd < 0) {
    // Anything but a link met on the way (or no openat2 here) is the pool's to report.
    if (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != EAGAIN)
      return std::nullopt;
    int root = held_vault_folder(vault.path);
    if (root < 0) return std::nullopt;
    fd = open_beneath(root, *components, kFlags);
    if (fd < 0) return std::nullopt;
  }
  OpenedNote note{OwnedFd(fd), {}};
  timespec before = clock_now();
  Result<struct stat> info = check_opened_file(fd, FileAcceptance{.max_size = kInlineReadBytes});
  if (!info) return std::nullopt;
  note.stamp = FileStamp::of(*info, before);
  return note;
}

// Its bytes as far as the size it had when opened, when they are UTF-8.
std::optional<std::string> read_opened(const OpenedNote& note) {
  Result<std::string> text = read_regular_file_descriptor(note.fd.get(), static_cast<size_t>(note.stamp.size));
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_small_note(const Vault& vault, std::string_view path) {
  auto note = open_small_note(vault, path);
  if (!note) return std::nullopt;
  return read_opened(*note);
}

// Reads the note and hands its text or error text to `answer`: on the serving thread when
// the note is a small regular file, on the blocking pool otherwise.
void with_note_text(App* app, const ConfigWatch* watch, std::string vault_id, std::string path, Respond respond,
                    std::function<HttpReply(Result<std::string>)> answer) {
  auto on_pool_read = [&] {
    on_pool(app, std::move(respond), [app, vault_id, path, answer = std::move(answer)] {
      return answer(read_note_blocking(*app, vault_id, path));
    });
  };
  std::optional<HttpReply> reply;
  try {
    const Vault* vault = serving_thread_vault(*app, watch, vault_id);
    if (!vault) return on_pool_read();
    auto text = read_small_note(*vault, path);
    if (!text) return on_pool_read();
    reply = answer(std::move(*text));
  } catch (...) {
    // Answered by the pool as any failed job is.
    return on_pool_read();
  }
  respond(std::move(*reply));
}

HttpReply json_or(Result<nlohmann::json> result, ApiErrorKind kind) {
  if (!result) return api_response(ApiError{kind, result.error()});
  return api_response(result.value());
}

McpLiveState* live_state(App* app) { return app->states().get<McpLiveState>(); }

void route_ping(HttpRequest, Respond respond) { respond(api_response(nlohmann::json("pong"))); }

void route_info(App* app, HttpRequest, Respond respond) {
  respond(api_response(nlohmann::json{{"version", kAgentInterfaceVersion}, {"writeEnabled", writes_allowed(*app)}}));
}

void route_vaults(App* app, HttpRequest, Respond respond) {
  on_pool(app, std::move(respond), [app] { return json_or(list_vaults_blocking(*app), ApiErrorKind::Internal); });
}

void route_recent(App* app, HttpRequest, Respond respond) {
  std::vector<OpenTab> tabs;
  if (auto* state = live_state(app)) tabs = state->open_tabs();
  on_pool(app, std::move(respond), [app, tabs = std::move(tabs)] {
    return json_or(recent_notes_blocking(*app, tabs), ApiErrorKind::Internal);
  });
}

void route_notes(App* app, HttpRequest request, Respond respond) {
  std::optional<std::string> vault;
  if (auto refused = decode_query(request.query, {{"vault", true, false, &vault}})) return respond(*refused);
  on_pool(app, std::move(respond), [app, vault = std::move(*vault)] {
    return json_or(list_notes_blocking(*app, vault), ApiErrorKind::BadRequest);
  });
}

struct NoteQuery {
  std::string vault;
  std::string path;
};

std::optional<HttpReply> decode_note_query(const HttpRequest& request, NoteQuery& out) {
  std::optional<std::string> vault, path;
  if (auto refused = decode_query(request.query, {{"vault", true, false, &vault}, {"path", true, false, &path}}))
    return refused;
  out = {std::move(*vault), std::move(*path)};
  return std::nullopt;
}

std::optional<std::string> live_text(App* app, const NoteQuery& query) {
  auto* state = live_state(app);
  if (!state) return std::nullopt;
  return state->live_text(query.vault, query.path);
}

// {"content":…,"dirty":…,"live":…}, written straight from the text: the same bytes as the
// object's compact form, without building the object around a copy of the note.
HttpReply read_answer(std::string text, bool dirty, bool live) {
  std::string body;
  body.reserve(text.size() + text.size() / 8 + 48);
  body += "{\"content\":";
  json::append(body, nlohmann::json(std::move(text)), {.ill_formed = json::IllFormed::ReplaceEachByte});
  body += dirty ? ",\"dirty\":true" : ",\"dirty\":false";
  body += live ? ",\"live\":true}" : ",\"live\":false}";
  return {200, "application/json", std::move(body), ""};
}

// The answers this serving thread last built from notes read from disk, each with the stamp
// of the file it came from (agents read the same few notes over and over). A settled note
// whose stamp is unchanged is answered without reading it: neither its UTF-8 check nor its
// escaping is done again. A note changed more recently is read on every request, and its
// kept answer is sent again only when the bytes equal those it came from. The notes
// answered here are small; the pool keeps none.
std::optional<HttpReply> disk_read_answer(const Vault& vault, std::string_view path) {
  struct Kept {
    FileStamp stamp;
    std::string text;  // until the stamp is settled
    std::shared_ptr<const std::string> body;
  };
  constexpr size_t kKept = 8;
  thread_local std::array<Kept, kKept> kept;
  thread_local size_t next = 0;
  auto note = open_small_note(vault, path);
  if (!note) return std::nullopt;
  Kept* slot = nullptr;
  for (Kept& answer : kept)
    if (answer.body && answer.stamp.same_file(note->stamp)) slot = &answer;
  auto reply = [](std::shared_ptr<const std::string> body) {
    HttpReply out{200, "application/json", "", ""};
    out.shared_body = std::move(body);
    return out;
  };
  if (slot && slot->stamp.settled && slot->stamp.unchanged(note->stamp)) return reply(slot->body);
  auto text = read_opened(*note);
  if (!text) return std::nullopt;
  if (!slot) {
    slot = &kept[next++ % kKept];
    slot->body.reset();
  }
  // The text is kept only while the stamp is not settled.
  bool same_bytes = slot->body && !slot->stamp.settled && slot->text == *text;
  if (!same_bytes)
    slot->body = std::make_shared<const std::string>(read_answer(*text, false, false).body);
  slot->stamp = note->stamp;
  slot->text = note->stamp.settled ? std::string() : std::move(*text);
  return reply(slot->body);
}

void route_read(App* app, const ConfigWatch* watch, HttpRequest request, Respond respond) {
  NoteQuery query;
  if (auto refused = decode_note_query(request, query)) return respond(*refused);
  if (auto text = live_text(app, query)) {
    // The editor marks a note dirty with its first key, and its text follows only once typing
    // pauses: until then the text pushed is still the one on disk, which is no live text.
    return with_note_text(app, watch, std::move(query.vault), std::move(query.path), std::move(respond),
                          [live = std::move(*text)](Result<std::string> disk) mutable {
                            bool arrived = !disk || disk.value() != live;
                            return read_answer(std::move(live), true, arrived);
                          });
  }
  std::optional<HttpReply> reply;
  try {
    if (const Vault* vault = serving_thread_vault(*app, watch, query.vault)) reply = disk_read_answer(*vault, query.path);
  } catch (...) {
    // The pool reads it again and answers.
  }
  if (reply) return respond(std::move(*reply));
  on_pool(app, std::move(respond), [app, query = std::move(query)] {
    auto text = read_note_blocking(*app, query.vault, query.path);
    if (!text) return api_response(ApiError{ApiErrorKind::BadRequest, text.error()});
    return read_answer(std::move(text).value(), false, false);
  });
}

void route_outline(App* app, const ConfigWatch* watch, HttpRequest request, Respond respond) {
  NoteQuery query;
  if (auto refused = decode_note_query(request, query)) return respond(*refused);
  if (auto text = live_text(app, query)) return respond(api_response(outline_to_json(extract_outline(*text))));
  with_note_text(app, watch, std::move(query.vault), std::move(query.path), std::move(respond), [](Result<std::string> text) {
    if (!text) return api_response(ApiError{ApiErrorKind::BadRequest, text.error()});
    return api_response(outline_to_json(extract_outline(text.value())));
  });
}

void route_search(App* app, HttpRequest request, Respond respond) {
  std::optional<std::string> q, vault, case_sensitive, whole_word, regex;
  // Absent flags read as false.
  if (auto refused = decode_query(request.query, {{"q", true, false, &q},
                                                  {"vault", false, false, &vault},
                                                  {"caseSensitive", false, true, &case_sensitive},
                                                  {"wholeWord", false, true, &whole_word},
                                                  {"regex", false, true, &regex}}))
    return respond(*refused);
  SearchOptions options{case_sensitive == "true", whole_word == "true", regex == "true"};
  on_pool(app, std::move(respond), [app, vault = std::move(vault), q = std::move(*q), options] {
    return json_or(search_blocking(*app, vault, q, options), ApiErrorKind::BadRequest);
  });
}

void route_active_note(App* app, HttpRequest, Respond respond) {
  std::optional<ActiveNote> note;
  if (auto* state = live_state(app)) note = state->active_note();
  // Its text was never loaded: an empty content would read as an empty note.
  if (note && note->too_large)
    return respond(api_response(ApiError{ApiErrorKind::BadRequest, note->relative_path + std::string(kTooLargeSuffix)}));
  respond(api_response(note ? active_note_to_json(*note) : nlohmann::json(nullptr)));
}

void route_tabs(App* app, HttpRequest, Respond respond) {
  std::vector<OpenTab> tabs;
  if (auto* state = live_state(app)) tabs = state->open_tabs();
  nlohmann::json out = nlohmann::json::array();
  for (const OpenTab& tab : tabs) out.push_back(open_tab_to_json(tab));
  respond(api_response(out));
}

void route_selection(App* app, HttpRequest, Respond respond) {
  std::optional<Selection> selection;
  if (auto* state = live_state(app)) selection = state->selection();
  respond(api_response(selection ? selection_to_json(*selection) : nlohmann::json(nullptr)));
}

struct WriteBody {
  std::string op;
  std::optional<std::string> vault;
  std::optional<std::string> path;
  std::string content;
  bool force = false;
};

Result<WriteBody> decode_write_body(const json::Value& value) {
  json::Decoder decoder(json::Decoder::Positions::Include);
  WriteBody body;
  auto optional_text = [&](std::optional<std::string>& out) {
    return [&decoder, &out](const json::Value& v) -> Status {
      if (v.is_null()) return {};
      QUIVET_ASSIGN_OR_RETURN(out, decoder.string(v));
      return {};
    };
  };
  QUIVET_TRY(decoder.record(value, "struct WriteBody",
                            {{"op", true,
                              [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(body.op, decoder.string(v));
                                return {};
                              }},
                             {"vault", false, optional_text(body.vault)},
                             {"path", false, optional_text(body.path)},
                             {"content", false,
                              [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(body.content, decoder.string(v));
                                return {};
                              }},
                             {"force", false, [&](const json::Value& v) -> Status {
                                QUIVET_ASSIGN_OR_RETURN(body.force, decoder.boolean(v));
                                return {};
                              }}}));
  return body;
}

void route_write(App* app, HttpRequest request, Respond respond) {
  auto parsed = json::parse(request.body);
  if (!parsed) return respond(plain_text(400, "Failed to parse the request body as JSON: " + parsed.error()));
  // The parser takes the bytes of a string as they come; a note must be UTF-8 text or
  // the program cannot read it back.
  if (auto offset = text::first_invalid_utf8(request.body)) {
    std::string_view before = std::string_view(request.body).substr(0, *offset);
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t line_start = before.rfind('\n');
    size_t column = *offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return respond(plain_text(400, "Failed to parse the request body as JSON: invalid unicode code point at line " +
                                       std::to_string(line) + " column " + std::to_string(column)));
  }
  auto decoded = decode_write_body(parsed.value());
  if (!decoded)
    return respond(plain_text(422, "Failed to deserialize the JSON body into the target type: " + decoded.error()));
  WriteBody body = std::move(decoded).value();

  auto op = parse_write_op(body.op);
  if (!op) return respond(plain_text(400, "unknown op: " + body.op));
  if (!writes_allowed(*app))
    return respond(api_response(ApiError{ApiErrorKind::WriteDisabled, std::string(kWriteDisabledMessage)}));

  std::optional<LiveSnapshot> snapshot;
  if (auto* state = live_state(app)) snapshot = state->snapshot();

  std::string vault_id, path;
  if (*op == WriteOp::EditActive) {
    if (!snapshot || !snapshot->active_note)
      return respond(api_response(ApiError{ApiErrorKind::BadRequest, std::string(kNoActiveNoteMessage)}));
    vault_id = snapshot->active_note->vault_id;
    path = snapshot->active_note->relative_path;
  } else {
    if (!body.vault || !body.path)
      return respond(api_response(ApiError{ApiErrorKind::BadRequest, std::string(kVaultAndPathRequiredMessage)}));
    vault_id = *body.vault;
    path = *body.path;
  }

  // The active tab may show a picture or another file the editor does not hold as a
  // note, or a note too large for it whose text was never loaded: text written over it
  // would destroy it. (Update refuses such names in the write itself.)
  if (*op == WriteOp::EditActive) {
    const ActiveNote& active = *snapshot->active_note;
    if (active.too_large)
      return respond(api_response(ApiError{ApiErrorKind::BadRequest, path + std::string(kTooLargeSuffix)}));
    if (!active.kind.empty() && active.kind != "markdown")
      return respond(api_response(ApiError{ApiErrorKind::BadRequest, path + std::string(kNotANoteSuffix)}));
  }

  if (*op != WriteOp::Create && !body.force && tab_is_dirty(snapshot, vault_id, path))
    return respond(api_response(ApiError{ApiErrorKind::DirtyBuffer, path + std::string(kDirtyBufferSuffix)}));

  auto outcome = std::make_shared<std::optional<Error>>();
  auto job = [app, op = *op, vault_id, path, content = body.content, outcome] {
    auto written = write_note_blocking(*app, op, vault_id, path, content);
    if (!written) *outcome = std::move(written).take_error();
  };
  auto done = [app, op = *op, vault_id, path, content = std::move(body.content), outcome,
               respond = std::move(respond)](const std::string* task_error) {
    if (task_error) return respond(api_response(ApiError{ApiErrorKind::Internal, *task_error}));
    if (*outcome) return respond(api_response(classify_api_error(op, std::move(**outcome))));
    if (op == WriteOp::EditActive)
      app->emit("mcp-active-note-edit", nlohmann::json{{"vaultId", vault_id}, {"relativePath", path}, {"content", content}});
    else
      app->emit("mcp-note-written", nlohmann::json{{"vaultId", vault_id}, {"path", path}});
    respond(api_response(nlohmann::json{{"ok", true}}));
  };
  app->runtime().spawn_blocking(std::move(job), std::move(done));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    pairs.emplace_back(text::to_utf8_lossy(text::percent_decode(key, text::PlusSign::Space)),
                       text::to_utf8_lossy(text::percent_decode(value, text::PlusSign::Space)));
  }
  return pairs;
}

Router build_router(App& app) {
  App* a = &app;
  // Held by the routes, so that it lasts as long as the server that serves them.
  std::shared_ptr<ConfigWatch> watch;
  if (auto path = config_path(app)) watch = ConfigWatch::start(*path);
  auto get = [](std::string path, std::function<void(HttpRequest, Respond)> handle) {
    return Route{std::move(path), false, std::move(handle)};
  };
  return {
      get("/v1/ping", route_ping),
      get("/v1/info", [a](HttpRequest r, Respond s) { route_info(a, std::move(r), std::move(s)); }),
      get("/v1/vaults", [a](HttpRequest r, Respond s) { route_vaults(a, std::move(r), std::move(s)); }),
      get("/v1/notes", [a](HttpRequest r, Respond s) { route_notes(a, std::move(r), std::move(s)); }),
      get("/v1/read", [a, watch](HttpRequest r, Respond s) { route_read(a, watch.get(), std::move(r), std::move(s)); }),
      get("/v1/outline",
          [a, watch](HttpRequest r, Respond s) { route_outline(a, watch.get(), std::move(r), std::move(s)); }),
      get("/v1/search", [a](HttpRequest r, Respond s) { route_search(a, std::move(r), std::move(s)); }),
      get("/v1/active-note", [a](HttpRequest r, Respond s) { route_active_note(a, std::move(r), std::move(s)); }),
      get("/v1/tabs", [a](HttpRequest r, Respond s) { route_tabs(a, std::move(r), std::move(s)); }),
      get("/v1/selection", [a](HttpRequest r, Respond s) { route_selection(a, std::move(r), std::move(s)); }),
      get("/v1/recent", [a](HttpRequest r, Respond s) { route_recent(a, std::move(r), std::move(s)); }),
      Route{"/v1/write", true, [a](HttpRequest r, Respond s) { route_write(a, std::move(r), std::move(s)); }},
  };
}

}  // namespace quivet::agent_server
