// Developer probe: runs one command through the real dispatcher and argument decoding,
// without a window. Prints the reply's JSON and exits 0, or the rejection's JSON
// string and exits 1; a rejection of a kind also prints "kind <name>" (the name the
// bridge sends) on standard error. The configuration folder follows XDG_CONFIG_HOME.
//
//   quivet-invoke NAME ['JSON']
#include <cstdio>
#include <future>
#include <iostream>

#include "quivet/json_writer.hpp"
#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "app/host_setup.hpp"
#include "runtime/task_runtime.hpp"

namespace {

struct Answer {
  bool ok = false;
  std::string json;
  quivet::ErrorKind kind = quivet::ErrorKind::Other;
};

class PromiseReply : public quivet::ReplyChannel {
 public:
  std::promise<Answer> promise;

 protected:
  void send(bool ok, std::string json) override { promise.set_value({ok, std::move(json)}); }
  void send_failure(std::string json, quivet::ErrorKind kind) override {
    promise.set_value({false, std::move(json), kind});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quivet-invoke NAME ['JSON']\n");
    return 2;
  }
  auto payload = quivet::json::parse(argc == 3 ? argv[2] : "{}");
  if (!payload) {
    std::fprintf(stderr, "quivet-invoke: arguments are not JSON: %s\n", payload.error().c_str());
    return 2;
  }
  quivet::App app;
  quivet::register_managed_states(app);
  app.set_event_sink([](std::string_view event, const nlohmann::json& body) {
    std::cerr << "event " << event << " " << quivet::json::compact(body) << "\n";
  });

  auto reply = std::make_shared<PromiseReply>();
  auto answer = reply->promise.get_future();
  quivet::CommandCall call;
  call.name = argv[1];
  call.payload = std::move(payload).value();
  call.reply = reply;
  call.app = &app;
  if (!quivet::invoke_handler(call)) {
    std::cout << quivet::json::compact(nlohmann::json(quivet::not_found_message(argv[1]))) << "\n";
    return 1;
  }
  Answer got = answer.get();
  app.runtime().drain();
  std::cout << got.json << "\n";
  if (got.kind != quivet::ErrorKind::Other) std::cerr << "kind " << quivet::error_kind_name(got.kind) << "\n";
  return got.ok ? 0 : 1;
}
