/*
 * Checks two decisions made from a DRI folder and the environment: whether web content is painted
 * on the CPU, and whether compositing is turned off. Both rules take the folder and a lookup
 * function as arguments, so the tests pass temporary folders and small maps and never depend on
 * the machine's GPU or variables. Settings chosen by the user can override what the folder
 * suggests.
 */
#include "shell/web_painting.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/command_runner.hpp"

namespace quivet {
namespace {

using Environment = std::map<std::string, std::string>;

struct Case {
  const char* name;
  std::string dri;
  Environment environment;
  bool expected;
};

// Runs one rule over a table of DRI folders and environments.
template <typename Rule>
void expect_cases(Rule rule, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // Behaves like getenv, with null for a variable that isn't set. The pointer leads into the
    // case's own map, so it stays valid while the rule runs.
    auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(rule(c.dri, lookup), c.expected) << c.name;
  }
}

// The two folders differ only in renderD128. A card0 entry alone doesn't count as a GPU, and the
// files are empty, so their content can't matter.
struct DriFolders {
  testing::TempDir with_gpu, without_gpu;
  DriFolders() {
    with_gpu.write("card0", "");
    with_gpu.write("renderD128", "");
    without_gpu.write("card0", "");
  }
};

TEST(WebPainting, PaintsOnTheCpuOnlyWithoutAGpuOrWhenSoftwareOpenGlIsAskedFor) {
  DriFolders dri;
  const std::string missing = (dri.without_gpu / "missing").string();
  // The user's "0" wins even without a render node. LIBGL_ALWAYS_SOFTWARE counts by its value, not
  // its presence: "1" means CPU painting, "0" leaves the GPU in use.
  expect_cases(
      [](const std::string& folder, const EnvironmentLookup& lookup) { return web_painting_on_cpu(folder, lookup); },
      {
          {"a render node", dri.with_gpu.str(), {}, false},
          {"no render node", dri.without_gpu.str(), {}, true},
          {"no DRI folder", missing, {}, true},
          {"the user's choice, without a GPU", dri.without_gpu.str(), {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false},
          {"software OpenGL asked for", dri.with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
          {"software OpenGL turned off", dri.with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
          {"llvmpipe asked for", dri.with_gpu.str(), {{"GALLIUM_DRIVER", "llvmpipe"}}, true},
          {"a hardware driver asked for", dri.with_gpu.str(), {{"GALLIUM_DRIVER", "radeonsi"}}, false},
      });
}

TEST(WebPainting, TurnsCompositingOffWithoutAGpuUnlessTheUserChose) {
  DriFolders dri;
  // Choosing CPU painting is no choice about compositing, so that row still gives true. Both
  // WebKit compositing variables give false, even the one that disables it, because WebKit acts on
  // the variable itself.
  expect_cases(
      [](const std::string& folder, const EnvironmentLookup& lookup) { return web_compositing_off(folder, lookup); },
      {
          {"a render node", dri.with_gpu.str(), {}, false},
          {"no render node", dri.without_gpu.str(), {}, true},
          {"software OpenGL asked for", dri.with_gpu.str(), {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
          {"CPU painting chosen by the user, without a GPU", dri.without_gpu.str(),
           {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true},
          {"compositing forced by the user", dri.without_gpu.str(), {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, false},
          {"compositing turned off by the user: WebKit does it", dri.without_gpu.str(),
           {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false},
      });
}

}  // namespace
}  // namespace quivet
