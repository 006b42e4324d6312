/*
 * Answers the page's questions to the host: the system's name, printing, the background colour and
 * quitting. The colour command does the real work: it turns hexadecimal text into four bytes, then
 * gives them to the window and to the view inside it.
 */
#include "commands/platform.hpp"

#include <array>

#include "command_call/args.hpp"
#include "quivet/text.hpp"

namespace quivet {

// "#1e90ff" gives red 30, green 144, blue 255 and alpha 255.
Result<Rgba> parse_hex_color(const std::string& hex) {
  std::string digits = text::trim(hex);
  if (!digits.empty() && digits[0] == '#') digits.erase(0, 1);
  auto refuse = [&] { return make_error("invalid hex color: " + hex); };
  // The loop below reads digits in pairs and fills at most four channels, so the length must be
  // settled first.
  if (digits.size() != 6 && digits.size() != 8) return refuse();
  // Alpha starts at 255, so six digits give an opaque colour. Eight digits overwrite it:
  // "#00000080" ends with alpha 8 * 16 + 0 = 128.
  uint8_t channels[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = text::hex_value(digits[i]);
    int low = text::hex_value(digits[i + 1]);
    if (high < 0 || low < 0) return refuse();
    channels[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

std::string platform_os() { return "linux"; }

namespace {

void wrap_platform_os(CommandCall&& call) {
  args::run_now(call, [] { return platform_os(); });
}

void wrap_print_webview(CommandCall&& call) {
  // Printing goes through the web view's own dialog; the page takes this refusal as
  // its signal to do so.
  call.reply->reject("unsupported-platform");
}

void wrap_window_set_background_color(CommandCall&& call) {
  args::run_now(
      call,
      [](CallingView* view, const std::string& hex) -> Status {
        QUIVET_ASSIGN_OR_RETURN(Rgba color, parse_hex_color(hex));
        // The window comes first; if it fails, the error is returned and the view keeps its
        // colour.
        QUIVET_TRY(view->set_window_background(color.r, color.g, color.b, color.a));
        return view->set_view_background(color.r, color.g, color.b, color.a);
      },
      args::calling_window(), args::text("hex"));
}

void wrap_confirm_quit(CommandCall&& call) {
  args::run_now(call, [](App* app) { app->request_exit(0); }, args::app());
}

const std::array<CommandRow, 4> kRows = {{
    {"platform_os", CommandMode::Loop, wrap_platform_os},
    {"print_webview", CommandMode::Loop, wrap_print_webview},
    {"window_set_background_color", CommandMode::Loop, wrap_window_set_background_color},
    {"confirm_quit", CommandMode::Loop, wrap_confirm_quit},
}};

}  // namespace

std::span<const CommandRow> host_commands() { return kRows; }

}  // namespace quivet
