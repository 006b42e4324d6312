/*
 * Drives BridgeTransport against a web view that only records, then compares the whole record, so
 * the order of effects counts as much as their content. Each row of the table gets its own Bench,
 * feeds in calls or answers, and may hold back the extension's replies until reply() to control
 * when a shared buffer is in use. Wire, crossing callback and receive() all write to the same log.
 * A second test runs MemoryGiveBack, which works on another thread, and so waits on a condition
 * variable before it compares the steps.
 */
#include "shell/bridge_transport.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quivet {
namespace {

// A text by its size and start when it is long.
std::string shown(std::string_view text) {
  // Keeps the log readable: kNoteJson, 70002 bytes long, is shown as "70002 bytes " followed by
  // its quote and eleven n's. The cut counts bytes, not characters.
  if (text.size() <= 40) return std::string(text);
  return std::to_string(text.size()) + " bytes " + std::string(text.substr(0, 12));
}

// A web view that writes down what was sent through it. The extension's replies wait until the
// test lets them come; what it was handed is read back from the memory file it came in.
struct FakeWire : PageWire {
  std::vector<std::string> log;
  std::vector<std::function<void()>> replies;
  // Read when a reply runs, not when the answer was sent, so a test may change it in between.
  bool delivers = true;
  // The test's own mapping of the buffer for calls; writing to it plays the part of the page.
  std::optional<SharedBuffer> calls_buffer;

  bool open() const override { return true; }
  void call_settle(uint64_t id, bool ok, std::string text, std::string_view kind) override {
    log.push_back("settle " + std::to_string(id) + (ok ? " ok " : " failed ") + shown(text) +
                  (kind.empty() ? "" : " " + std::string(kind)));
  }
  void call_dispatch(const std::string& event, const std::string& text) override {
    log.push_back("dispatch " + event + " " + shown(text));
  }
  // Only the part up to the first bracket is logged, which names the function called and leaves
  // out arguments that may not be UTF-8. With no bracket, npos + 1 wraps to 0 and the entry is
  // just "script ".
  void evaluate(const std::string& script) override { log.push_back("script " + script.substr(0, script.find('(') + 1)); }
  void send_answer(const Answer& answer, int fd, std::optional<size_t> length, std::function<void(bool)> done) override {
    // A length means the answer is the first part of a larger shared buffer; without one the file
    // holds the answer and nothing else.
    auto sent = length ? SealedText::open_prefix(fd, *length) : SealedText::open(fd);
    // ASSERT_TRUE returns from this method on failure, so nothing is logged and no reply is queued
    // for that answer.
    ASSERT_TRUE(sent) << sent.error();
    log.push_back(std::string("extension ") + (length ? "buffer " : "file ") + std::to_string(answer.id) +
                  (answer.is_text ? " text " : " json ") + shown(sent->text()));
    replies.push_back([this, done = std::move(done)] { done(delivers); });
  }
  void send_call_buffer(uint64_t number, int fd, std::function<void(bool)> done) override {
    // A negative fd carries no buffer: it tells the extension to let go of the one it has.
    if (fd >= 0) {
      auto adopted = SharedBuffer::adopt(fd);
      ASSERT_TRUE(adopted) << adopted.error();
      calls_buffer = std::move(*adopted);
    }
    log.push_back(fd >= 0 ? "calls' buffer " + std::to_string(number) : "let go of the calls' buffer");
    replies.push_back([done = std::move(done)] { done(true); });
  }
  // Nothing is timed here; the row about the buffers' time calls let_go_of_buffers itself.
  void keep_buffers_a_while() override {}
};

// wire comes before transport because members are built in this order and destroyed in reverse,
// and the transport works through the wire. The crossing callback holds this, so a Bench must stay
// where it was built.
struct Bench {
  FakeWire wire;
  BridgeTransport transport{wire, [this] { wire.log.push_back("crossing"); }};

  // Logs one of three outcomes: dropped when receive_call gives no message, refused with the
  // reason, or the command that was read.
  void receive(IncomingCall call) {
    auto message = receive_call(call, "key");
    if (!message) return wire.log.push_back("dropped");
    if (message->refusal) return wire.log.push_back("refused " + std::to_string(message->id) + ": " + *message->refusal);
    // An empty content is not logged, so kCall on its own reads as "message 3 file_write".
    const json::Value* content = message->args.find("content");
    wire.log.push_back("message " + std::to_string(message->id) + " " + message->cmd +
                       (content && !content->string.empty() ? " content " + shown(content->string) : ""));
  }
  void reply() {
    // The list is moved out first, so that a reply which queues another does not grow the vector
    // being walked. The new one waits for the next reply().
    auto replies = std::move(wire.replies);
    wire.replies.clear();
    for (auto& one : replies) one();
  }
};

// 42 bytes, with an empty content for a note to be put into; its size serves as the split.
const std::string kCall = R"({"cmd":"file_write","args":{"content":""}})";
const std::string kNote(70000, 'n');
// This is built from kNote, which must stay above it: constants in one file are initialised from
// top to bottom.
const std::string kNoteJson = "\"" + kNote + "\"";
const std::string kLatinJson = "\"\xC3\xA9" + std::string(70000, 'a') + "\"";

using Log = std::vector<std::string>;

// Every way a call comes in and every way an answer or event goes out.
TEST(BridgeTransport, TakesEachWayInAndChoosesEachWayOut) {
  struct Row {
    const char* path;
    std::function<void(Bench&)> steps;
    Log expected;
  } rows[] = {
      // ---- ways in
      {"a posted envelope as text",
       [](Bench& b) { b.receive({.source = CallSource::PostedEnvelope, .text = R"({"id":1,"key":"key","call":"{\"cmd\":\"ping\"}"})"}); },
       {"message 1 ping"}},
      {"a posted envelope with another key is not answered",
       [](Bench& b) { b.receive({.source = CallSource::PostedEnvelope, .text = R"({"id":1,"key":"other","call":"{}"})"}); },
       {"dropped"}},
      {"a posted object without an id is not answered",
       [](Bench& b) { b.receive({.source = CallSource::PostedObject, .key = "key", .text = kCall}); },
       {"dropped"}},
      {"a posted object without its call is refused",
       [](Bench& b) { b.receive({.source = CallSource::PostedObject, .id = 2, .key = "key"}); },
       {"refused 2: bridge message without call"}},
      {"a call in a scheme request's body",
       [](Bench& b) { b.receive({.source = CallSource::SchemeRequest, .id = 3, .key = "key", .text = kCall}); },
       {"message 3 file_write"}},
      {"a sealed file that could not be opened is refused with why",
       [](Bench& b) {
         // There is no text to read here, so the reason in unreadable becomes the refusal.
         b.receive({.source = CallSource::SealedFile, .id = 4, .key = "key", .unreadable = "the file is not sealed"});
       },
       {"refused 4: the file is not sealed"}},
      {"a note's text beside its call's JSON is put back",
       [](Bench& b) {
         const std::string text = kCall + kNote;
         // The first 42 bytes are the JSON and the remaining 70000 the note, which replaces the
         // empty content.
         b.receive({.source = CallSource::SealedFile, .id = 5, .key = "key", .text = text, .argument = "content",
                    .split = kCall.size()});
       },
       {"message 5 file_write content " + shown(kNote)}},
      {"a shared buffer's text that is not UTF-8 is refused",
       [](Bench& b) { b.receive({.source = CallSource::SharedBuffer, .id = 6, .key = "key", .text = "\xFF"}); },
       {"refused 6: the text is not valid UTF-8"}},
      {"a call after one in a file of its own comes in the calls' buffer offered",
       [](Bench& b) {
         // The first buffer offered has number 1. The page names that number with its call, so a
         // call for a buffer that was not offered gets nothing.
         b.transport.offer_call_buffer(kCall.size());
         EXPECT_FALSE(b.transport.copy_call(2, kCall.size())) << "no buffer 2 was offered";
         // This writes through the wire's mapping, and copy_call reads the same memory from the
         // transport's side.
         std::memcpy(b.wire.calls_buffer->data(), kCall.data(), kCall.size());
         auto copied = b.transport.copy_call(1, kCall.size());
         ASSERT_TRUE(copied);
         b.receive({.source = CallSource::SharedBuffer, .id = 7, .key = "key", .text = *copied});
         // The limit is the buffer's own size, and one byte more is refused.
         EXPECT_FALSE(b.transport.copy_call(1, b.wire.calls_buffer->size() + 1)) << "past the buffer's end";
       },
       {"calls' buffer 1", "message 7 file_write"}},
      // ---- ways out
      {"a small answer through the function call",
       [](Bench& b) { b.transport.answer(1, true, "[1]"); },
       {"settle 1 ok [1]"}},
      {"a failure with its kind",
       [](Bench& b) { b.transport.answer(2, false, "\"gone\"", "notFound"); },
       {"settle 2 failed \"gone\" notFound"}},
      {"an answer that is not UTF-8 goes as a script of its own",
       [](Bench& b) { b.transport.answer(3, true, "\"\xFF\""); },
       {"script window.__QUIVET__&&window.__QUIVET__.__settle("}},
      {"a large answer mostly in Latin letters goes as ASCII while the page is not attached",
       [](Bench& b) { b.transport.answer(4, true, kLatinJson); },
       {"crossing", "settle 4 ok 70008 bytes \"\\u00e9aaaaa"}},
      {"a large answer goes to the extension in the answers' buffer",
       [](Bench& b) {
         // Large answers go to the extension only once the page is attached; the row before shows
         // the same kind of answer without it.
         b.transport.attach_page();
         b.transport.answer(5, true, kNoteJson);
         b.reply();
       },
       {"crossing", "extension buffer 5 json " + shown(kNoteJson)}},
      {"a second large answer while the buffer is in use goes in a file of its own",
       [](Bench& b) {
         // Answer 6 holds the buffer until its reply, so 7 needs a file. After reply() the buffer
         // is free again and 8 goes into it.
         b.transport.attach_page();
         b.transport.answer(6, true, kNoteJson);
         b.transport.answer(7, true, kNoteJson);
         b.reply();
         b.transport.answer(8, true, kNoteJson);
       },
       {"crossing", "extension buffer 6 json " + shown(kNoteJson), "crossing",
        "extension file 7 json " + shown(kNoteJson), "crossing", "extension buffer 8 json " + shown(kNoteJson)}},
      {"an answer the extension did not deliver goes the web view's way, and so do the next",
       [](Bench& b) {
         // The failed delivery sends answer 9 a second time with its kind kept, which counts as
         // another crossing. Answer 10 no longer tries the extension.
         b.transport.attach_page();
         b.wire.delivers = false;
         b.transport.answer(9, false, kNoteJson, "io");
         b.reply();
         b.transport.answer(10, true, kNoteJson);
       },
       {"crossing", "extension buffer 9 json " + shown(kNoteJson), "crossing", "settle 9 failed " + shown(kNoteJson) + " io",
        "crossing", "settle 10 ok " + shown(kNoteJson)}},
      {"a large text answer goes as the text itself, a small one as JSON",
       [](Bench& b) {
         // The long note goes without quotes, at 70000 bytes and not 70002, and is marked as text.
         // "hi" is small, so it is quoted as JSON and settled directly.
         b.transport.attach_page();
         b.transport.answer_text(11, kNote);
         b.transport.answer_text(12, "hi");
       },
       {"crossing", "extension buffer 11 text " + shown(kNote), "settle 12 ok \"hi\""}},
      {"events through the function call, or a script when not UTF-8",
       [](Bench& b) {
         b.transport.emit("e", "{}");
         b.transport.emit("e", kNoteJson);
         b.transport.emit("e", "\"\xFF\"");
       },
       {"dispatch e {}", "crossing", "dispatch e " + shown(kNoteJson), "script window.__QUIVET__&&window.__QUIVET__.__dispatch("}},
      {"the buffers' time up: the extension lets go of the calls' one",
       [](Bench& b) {
         // The first reply confirms the offer and the second the letting go. Ten bytes would fit
         // in the 100 asked for, so the refusal is due to the missing buffer and not to the
         // length.
         b.transport.offer_call_buffer(100);
         b.reply();
         b.transport.let_go_of_buffers();
         b.reply();
         EXPECT_FALSE(b.transport.copy_call(1, 10)) << "the old calls' buffer is gone once the extension let go";
       },
       {"calls' buffer 1", "let go of the calls' buffer"}},
  };
  // A fresh Bench for each row starts the buffer numbers at 1 again and leaves no page attached.
  for (auto& row : rows) {
    Bench bench;
    row.steps(bench);
    EXPECT_EQ(bench.wire.log, row.expected) << row.path;
  }
}

}  // namespace
}  // namespace quivet

namespace quivet {
namespace {

// The give-back waits for a quiet second after the last work of either kind, then runs what the
// burst left to do and trims once, lowering the thresholds a crossing raised, on its own thread.
TEST(MemoryGiveBack, TrimsOnceAfterTheLastWorkOfEitherKind) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> steps;
  // Called from the test's thread and from the give-back's own, so the steps are guarded by the
  // mutex.
  auto note = [&](std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
    changed.notify_all();
  };
  const auto caller = std::this_thread::get_id();
  // Declared after the mutex, the condition variable and the steps, so it is destroyed before the
  // things its callbacks use. run_apart does the work at once on the calling thread, which puts
  // "release the files" ahead of "trim" in a fixed order.
  MemoryGiveBack give_back({
      .trim =
          [&] {
            EXPECT_NE(std::this_thread::get_id(), caller);
            note("trim");
          },
      .keep_freed = [&](bool keep) { note(keep ? "keep" : "settle"); },
      .run_apart = [](std::function<void()> work) { work(); },
  });
  // Of the two crossings only the first logs "keep": the thresholds are already raised when the
  // second comes.
  give_back.large_text_crossing();
  give_back.after_burst([&] { note("release the files"); });
  give_back.large_text_crossing();
  std::unique_lock lock(mutex);
  // wait_for gives up the mutex while it waits, which lets note() add steps. The 60 seconds are
  // only an upper limit; the wait ends with the fourth step.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return steps.size() >= 4; }))
      << "never trimmed; steps so far: " << steps.size();
  EXPECT_EQ(steps, (std::vector<std::string>{"keep", "release the files", "trim", "settle"}));
}

}  // namespace
}  // namespace quivet
