// Starts the agent server headless on a throwaway configuration folder with one vault
// holding a 10 KB note, prints "port token note-path" on one line, and serves until
// standard input closes. run.sh drives it with wrk beside nginx.
//
//   bench_agent_server WORK_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "store/config.hpp"
#include "runtime/app.hpp"
#include "app/host_setup.hpp"
#include "agent_server/commands.hpp"
#include "agent_server/http.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_agent_server WORK_DIR\n");
    return 2;
  }
  fs::path work = fs::absolute(argv[1]);
  fs::path config_dir = work / "config" / "com.zelto.quivet";
  fs::path vault_dir = work / "vault";
  fs::create_directories(config_dir);
  fs::create_directories(vault_dir);

  // A 10 KB note of ordinary Markdown lines.
  std::string note;
  for (int line = 0; note.size() < 10 * 1024; ++line)
    note += line % 12 == 0 ? "## Section " + std::to_string(line) + "\n"
                           : "Some ordinary text of a note, line " + std::to_string(line) + ".\n";
  note.resize(10 * 1024);
  std::ofstream(vault_dir / "note.md", std::ios::binary) << note;

  quivet::App app;
  app.set_config_dir_resolver([config_dir]() -> quivet::Result<fs::path> { return config_dir; });
  quivet::register_managed_states(app);
  quivet::Config config = quivet::default_config();
  config.vaults.push_back({"bench", "Bench", vault_dir.string(), quivet::VaultMode::Edit, "#000000"});
  if (auto saved = quivet::save_config_to_path(config_dir / "config.json", config); !saved) {
    std::fprintf(stderr, "config: %s\n", saved.error().c_str());
    return 1;
  }
  auto* handle = app.states().get<quivet::agent_server::McpServerHandle>();
  handle->port_base = 23360;  // away from a real instance
  auto started = quivet::agent_server::start_server(app, *handle);
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  std::cout << started->port << " " << started->token << " " << (vault_dir / "note.md").string() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  if (auto server = quivet::agent_server::stop_server(app, *handle)) server->wait();
  return 0;
}
