// Temporary folders for vault tests, with HOME and XDG_CONFIG_HOME pointed inside.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "store/config.hpp"
#include "runtime/app.hpp"
#include "dispatch/dispatcher.hpp"
#include "runtime/task_runtime.hpp"

namespace quivet::testing {

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quivet-vault-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return std::filesystem::path(pattern);
}

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A folder removed with everything below it at the end of the test.
class TempDir {
 public:
  TempDir() : path_(make_temp_dir()) {}
  ~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away so the folder can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Vault make_vault(const std::filesystem::path& folder, VaultMode mode = VaultMode::Edit) {
  Vault vault;
  vault.id = "v1";
  vault.name = "Test";
  vault.path = folder.string();
  vault.mode = mode;
  vault.color = "#112233";
  return vault;
}

struct Reply {
  bool ok = false;
  std::string json;  // the result, or the error text as a JSON string
  std::string error() const { return ok ? std::string("<resolved>") : nlohmann::json::parse(json).get<std::string>(); }
  nlohmann::json value() const { return nlohmann::json::parse(json); }
};

// Runs one command through the real dispatcher and waits for its reply.
inline Reply invoke(App& app, const std::string& name, const nlohmann::json& payload = nlohmann::json::object()) {
  class PromiseReply : public ReplyChannel {
   public:
    std::promise<Reply> promise;

   protected:
    void send(bool ok, std::string json) override { promise.set_value({ok, std::move(json)}); }
  };
  auto reply = std::make_shared<PromiseReply>();
  auto answer = reply->promise.get_future();
  CommandCall call;
  call.name = name;
  auto parsed = json::parse(payload.dump());
  EXPECT_TRUE(parsed.ok());
  call.payload = std::move(parsed).value();
  call.reply = reply;
  call.app = &app;
  EXPECT_TRUE(invoke_handler(call)) << name;
  return answer.get();
}

// An App whose configuration folder lies in a temporary folder, with HOME and
// XDG_CONFIG_HOME pointed there too.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir = temp / "config/com.zelto.quivet";
    setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    setenv("HOME", (temp / "home").c_str(), 1);
    app.set_config_dir_resolver([dir = config_dir]() -> Result<std::filesystem::path> { return dir; });
  }

  // Registers `folder` as a vault with this id straight in config.json.
  Vault register_vault(const std::filesystem::path& folder, VaultMode mode = VaultMode::Edit,
                       const std::string& id = "v1") {
    Vault vault = make_vault(folder, mode);
    vault.id = id;
    auto saved = update_config(app, [&](Config& config) -> Status {
      config.vaults.push_back(vault);
      return {};
    });
    EXPECT_TRUE(saved.ok());
    return vault;
  }

  TempDir temp;
  std::filesystem::path config_dir;
  App app;
};

}  // namespace quivet::testing
