#include "shell/web_painting.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"

namespace quivet {
namespace {

TEST(WebPainting, PaintsOnTheCpuOnlyWithoutAGpuOrWhenSoftwareOpenGlIsAskedFor) {
  testing::TempDir with_gpu, without_gpu;
  with_gpu.write("card0", "");
  with_gpu.write("renderD128", "");
  without_gpu.write("card0", "");
  const struct {
    const char* name;
    const std::string& dri;
    std::map<std::string, std::string> environment;
    bool on_cpu;
  } cases[] = {
      {"a render node", with_gpu.str(), {}, false},
      {"no render node", without_gpu.str(), {}, true},
      {"no DRI folder", (without_gpu / "missing").string(), {}, true},
      {"the user's choice, without a GPU", without_gpu.str(), {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false},
      {"software OpenGL asked for", with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
      {"software OpenGL turned off", with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
      {"llvmpipe asked for", with_gpu.str(), {{"GALLIUM_DRIVER", "llvmpipe"}}, true},
      {"a hardware driver asked for", with_gpu.str(), {{"GALLIUM_DRIVER", "radeonsi"}}, false},
  };
  for (const auto& c : cases) {
    auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(web_painting_on_cpu(c.dri, lookup), c.on_cpu) << c.name;
  }
}

TEST(WebPainting, TurnsCompositingOffWithoutAGpuUnlessTheUserChose) {
  testing::TempDir with_gpu, without_gpu;
  with_gpu.write("renderD128", "");
  without_gpu.write("card0", "");
  const struct {
    const char* name;
    const std::string& dri;
    std::map<std::string, std::string> environment;
    bool off;
  } cases[] = {
      {"a render node", with_gpu.str(), {}, false},
      {"no render node", without_gpu.str(), {}, true},
      {"software OpenGL asked for", with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
      {"CPU painting chosen by the user, without a GPU", without_gpu.str(),
       {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true},
      {"compositing forced by the user", without_gpu.str(), {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, false},
      {"compositing turned off by the user: WebKit does it", without_gpu.str(),
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false},
  };
  for (const auto& c : cases) {
    auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(web_compositing_off(c.dri, lookup), c.off) << c.name;
  }
}

}  // namespace
}  // namespace quivet
