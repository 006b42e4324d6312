// The window's background: painted behind the page (the first frames, before the web process has
// drawn, are in it) and remembered for the next start's first frame (window_background.hpp).
#include <cstdio>
#include <fstream>

#include "quivet/atomic_file.hpp"
#include "shell/gtk_window.hpp"

namespace quivet {

Status paint_window_background(WindowRecord& window, WindowColour colour) {
  if (!window.background) {
    window.background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window.window), GTK_STYLE_PROVIDER(window.background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", colour.r, colour.g, colour.b,
                colour.a / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(window.background, css, -1, &error)) {
    std::string message = error ? error->message : "could not set the background colour";
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

void paint_view_background(WindowRecord& window, WindowColour colour) {
  GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  webkit_web_view_set_background_color(window.view, &rgba);
}

// As the web view decides whether the page's system prefers a dark colour scheme.
bool system_prefers_dark() {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  std::string_view name = theme_name ? theme_name : "";
  bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
  g_free(theme_name);
  return dark;
}

namespace {

class GtkCallingView : public CallingView {
 public:
  explicit GtkCallingView(std::shared_ptr<WindowRecord> window) : window_(std::move(window)) {}
  bool is_window_view() const override { return true; }

  Status set_window_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
    if (!window_->alive) return make_error("window not found");
    const WindowColour colour{r, g, b, a};
    QUIVET_TRY(paint_window_background(*window_, colour));
    window_->host->remember_background(colour);
    return {};
  }

  Status set_view_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override {
    if (!window_->alive) return make_error("webview not found");
    paint_view_background(*window_, {r, g, b, a});
    return {};
  }

 private:
  std::shared_ptr<WindowRecord> window_;
};

}  // namespace

std::shared_ptr<CallingView> calling_view(std::shared_ptr<WindowRecord> window) {
  return std::make_shared<GtkCallingView>(std::move(window));
}

RememberedBackground::RememberedBackground(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  char text[32];
  in.read(text, sizeof text);
  if (in.gcount() > 0) colour_ = parse_remembered_background(std::string_view(text, in.gcount()));
}

RememberedBackground::~RememberedBackground() {
  if (write_source_ != 0) g_source_remove(write_source_);
}

// Written a second after the last change (a theme being edited changes it many times in a row,
// and each write waits for the disk) and at exit.
void RememberedBackground::remember(WindowColour colour) {
  if (colour_ == colour || file_.empty()) return;
  colour_ = colour;
  unsaved_ = true;
  if (write_source_ != 0) return;
  write_source_ = g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        auto* remembered = static_cast<RememberedBackground*>(data);
        remembered->write_source_ = 0;
        remembered->write();
        return G_SOURCE_REMOVE;
      },
      this);
}

// A cache: a colour that cannot be written only costs the next start its first frame's colour.
void RememberedBackground::write() {
  if (!unsaved_ || !colour_) return;
  unsaved_ = false;
  if (Status written = atomic_replace(file_, remembered_background_text(*colour_)); !written)
    std::fprintf(stderr, "quivet: could not remember the window background: %s\n", written.error().c_str());
}

}  // namespace quivet
