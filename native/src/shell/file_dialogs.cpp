/*
 * Builds GTK's native file choosers and delivers the choice once their "response" signal fires on
 * the event loop. The page's dialog returns to its caller at once and answers later through the
 * call's reply channel, while the folder picker blocks its calling thread on a future which the
 * loop fulfils. In both, a small heap object attached to the signal keeps the answer's channel
 * alive until then, and the response handler gives up the dialog's reference as its last step.
 */
#include "shell/file_dialogs.hpp"

#include <cstdio>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
#include "shell/gtk_window.hpp"

namespace quivet {

void show_file_dialog(GtkWindow* parent, CommandCall& call) {
  const json::Value* options = nullptr;
  // A payload that is not JSON leaves `options` null, and every lookup below then falls back to
  // its default.
  if (const auto* payload = std::get_if<json::Value>(&call.payload)) {
    options = payload;
    if (const json::Value* inner = payload->find("options"); inner && inner->is_object()) options = inner;
  }
  // A missing key and a value of the wrong type count the same: absent, not an error.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const json::Value* value = options ? options->find(key) : nullptr;
    if (value && value->kind == json::Value::Kind::String) return value->string;
    return std::nullopt;
  };
  auto flag = [&](const char* key) {
    const json::Value* value = options ? options->find(key) : nullptr;
    return value && value->kind == json::Value::Kind::Boolean && value->boolean;
  };
  bool save = call.name == "save";
  // Saving ignores both flags, so a save with multiple: true still answers a single path.
  bool directory = !save && flag("directory");
  bool multiple = !save && flag("multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto title = text("title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto path = text("defaultPath")) {
    if (g_path_is_absolute(path->c_str())) {
      // An existing folder is opened itself. Anything else is split: "/home/a/note.md" opens
      // "/home/a", then saving proposes the name "note.md" and opening selects that file. A
      // relative path serves only as the proposed name when saving.
      if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path->c_str());
      } else {
        char* folder = g_path_get_dirname(path->c_str());
        char* base = g_path_get_basename(path->c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        if (save) gtk_file_chooser_set_current_name(chooser, base);
        else gtk_file_chooser_set_filename(chooser, path->c_str());
        g_free(folder);
        g_free(base);
      }
    } else if (save) {
      gtk_file_chooser_set_current_name(chooser, path->c_str());
    }
  }
  if (const json::Value* filters = options ? options->find("filters") : nullptr;
      filters && filters->kind == json::Value::Kind::Array) {
    for (const auto& item : filters->items) {
      const json::Value* name = item.find("name");
      const json::Value* extensions = item.find("extensions");
      if (!extensions || extensions->kind != json::Value::Kind::Array) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name && name->kind == json::Value::Kind::String ? name->string.c_str() : "");
      // An extension comes without its dot: "md" becomes the pattern "*.md".
      for (const auto& extension : extensions->items)
        if (extension.kind == json::Value::Kind::String)
          gtk_file_filter_add_pattern(filter, ("*." + extension.string).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  // What the response handler needs after this function has returned, when `call` and the
  // `options` pointing into it may no longer be used.
  struct Pending {
    std::shared_ptr<ReplyChannel> reply;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        nlohmann::json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          nlohmann::json list = nlohmann::json::array();
          for (GSList* item = names; item; item = item->next) {
            // File names on Linux can be any bytes but JSON text must be UTF-8, so invalid bytes
            // are replaced first.
            char* valid = g_utf8_make_valid(static_cast<char*>(item->data), -1);
            list.push_back(valid);
            g_free(valid);
          }
          g_slist_free_full(names, g_free);
          // With `multiple`, even one chosen file is answered as a list: ["/a/b.txt"] rather than
          // "/a/b.txt".
          if (pending->multiple) answer = list;
          else if (!list.empty()) answer = list.front();
        }
        pending->reply->resolve(json::compact(answer));
        // Last, because `pending` is freed along with the dialog's signal handler.
        g_object_unref(native);
      }),
      new Pending{call.reply, multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::string> pick_folder_and_wait() {
  // The answer comes from a handler run by this loop, so waiting on its own thread would block
  // forever.
  if (g_main_context_is_owner(g_main_context_default())) {
    std::fprintf(stderr, "quivet: the folder picker cannot wait on the event-loop thread\n");
    return std::nullopt;
  }
  using Answer = std::promise<std::optional<std::string>>;
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  on_main_thread([answer] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* promise = static_cast<std::shared_ptr<Answer>*>(data);
          // Stays empty when dismissed; the value is set either way, since the waiting thread
          // wakes only then.
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
              char* valid = g_utf8_make_valid(name, -1);
              chosen = valid;
              g_free(valid);
              g_free(name);
            }
          }
          (*promise)->set_value(std::move(chosen));
          g_object_unref(native);
        }),
        new std::shared_ptr<Answer>(answer), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Waits without a time limit, for as long as the chooser stays open.
  return future.get();
}

}  // namespace quivet
